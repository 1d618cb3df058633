/*
 * Checks the file name helpers with tables of inputs and exact results, plus a few wide texts.
 * What the two replace functions produce is also joined to "/dl", so those tests cover both steps
 * a caller takes: replace the characters, then join. The last two tests take the inside check and
 * the join alone, with inputs that were not treated first.
 */
#include "utils/os_safe_filenames.h"

#include <gtest/gtest.h>

#include "porting/PortingLib.h"

namespace bv_transfers {
namespace {

TEST(SafeFilenamesTest, ReplaceUnsafeCharsInNames) {
  struct Case {
    std::string in, out;
  };
  // Each replaced character leaves one space, so "::" gives two, while multi-byte UTF-8 letters
  // come through unchanged. Only the exact names "", "." and ".." turn into "_"; "..." and " .."
  // are ordinary names and stay.
  const Case cases[] = {
      {"a:b", "a b"},
      {"::", "  "},
      {"Caf\xC3\xA9 d\xC3\xA9j\xC3\xA0 vu", "Caf\xC3\xA9 d\xC3\xA9j\xC3\xA0 vu"},
      {"\xE6\x97\xA5:\xE6\x9C\xAC", "\xE6\x97\xA5 \xE6\x9C\xAC"},
      // One name stays one level below the folder it is joined to.
      {"../a/b:c", ".. a b c"},
      {"a/b", "a b"},
      {"/", " "},
      {std::string("a\0b", 3), "a b"},
      {"", "_"},
      {".", "_"},
      {"..", "_"},
      {"...", "..."},
      {" ..", " .."},
  };
  for (const Case& c : cases) {
    std::string narrow = c.in;
    os_safe_filenames::replaceUnsafeChars(narrow);
    EXPECT_EQ(narrow, c.out) << c.in;
    std::string joined;
    EXPECT_TRUE(os_safe_filenames::joinPathInsideFolder("/dl", narrow, joined)) << c.in;
    // Index 3 is the slash after "/dl", so finding the last slash there proves that the name added
    // no further level.
    EXPECT_EQ(joined.rfind('/'), 3u) << c.in;
  }
  std::wstring wide = L"Ann\u00e9e:2024\u65e5";
  os_safe_filenames::replaceUnsafeChars(wide);
  EXPECT_EQ(wide, L"Ann\u00e9e 2024\u65e5");
  wide = L"../\u00e9";
  os_safe_filenames::replaceUnsafeChars(wide);
  EXPECT_EQ(wide, L".. \u00e9");
}

// Whatever the platform names illegal in a file name never stays in one.
TEST(SafeFilenamesTest, ThePlatformsIllegalCharsAreReplaced) {
  // The set is asked of the platform, so the test follows it wherever it differs. An empty set
  // would let the loop pass without checking anything, hence the assertion.
  const std::string illegal = getIllegalFilenameChars();
  ASSERT_FALSE(illegal.empty());
  for (char c : illegal) {
    std::string name = std::string("a") + c + "b" + c;
    os_safe_filenames::replaceUnsafeChars(name);
    EXPECT_EQ(std::string::npos, name.find(c)) << c << " in " << name;
    // Four characters go in and four come out: an illegal one is replaced, not removed.
    EXPECT_EQ(4u, name.size()) << name;
  }
}

// The path comes from the server; whatever it holds, the result stays a
// relative path below the folder it is joined to.
TEST(SafeFilenamesTest, ReplaceUnsafeCharsInPathNeverClimbsOut) {
  struct Case {
    std::string in, out;
  };
  // A ".." is dropped, not applied: "a/../../x" gives "a/x" and "a/b/.." gives "a/b". "~" and "c:"
  // have no special meaning here; the colon just becomes a space.
  const Case cases[] = {
      {"x:y/z:w.txt", "x y/z w.txt"},
      {"dir/sub/file.txt", "dir/sub/file.txt"},
      {"../../x", "x"},
      {"a/../../x", "a/x"},
      {"/abs", "abs"},
      {"/etc/passwd", "etc/passwd"},
      {"a//b", "a/b"},
      {"./a/./b", "a/b"},
      {"a/b/..", "a/b"},
      {"..", ""},
      {".", ""},
      {"", ""},
      {"//", ""},
      {"a/b/", "a/b/"},
      {"~/x", "~/x"},
      {"c:/x", "c /x"},
      {"...", "..."},
      {"..a/b..", "..a/b.."},
  };
  for (const Case& c : cases) {
    std::string path = c.in;
    os_safe_filenames::replaceUnsafeCharsInPath(path);
    EXPECT_EQ(path, c.out) << c.in;
    // An empty result would join to the folder itself, which joinPathInsideFolder refuses.
    if (!path.empty()) {
      std::string joined;
      EXPECT_TRUE(os_safe_filenames::joinPathInsideFolder("/dl", path, joined))
          << c.in;
    }
  }
  std::wstring wide = L"../\u00e9t\u00e9:1/a.txt";
  os_safe_filenames::replaceUnsafeCharsInPath(wide);
  EXPECT_EQ(wide, L"\u00e9t\u00e9 1/a.txt");
}

TEST(SafeFilenamesTest, IsPathInsideFolder) {
  struct Case {
    std::string folder, path;
    bool inside;
  };
  // Both texts are reduced before they are compared: "/a/../dl" becomes "/dl", so "/dl/x" is
  // inside it. Whole components are compared, so "/dlx/a" is outside "/dl". "." reduces to no
  // components, which puts "x" inside it but "../x" outside.
  const Case cases[] = {
      {"/dl", "/dl/a", true},
      {"/dl/", "/dl/a/b.txt", true},
      {"/dl", "/dl//a", true},
      {"/dl", "/dl/a/../b", true},
      {"/dl", "/dl", false},
      {"/dl", "/dl/", false},
      {"/dl", "/dl/.", false},
      {"/dl", "/dl/a/..", false},
      {"/dl", "/dl/../x", false},
      {"/dl", "/dl/a/../../x", false},
      {"/dl", "/dlx/a", false},
      {"/dl", "/x", false},
      {"/dl", "dl/a", false},
      {"/a/../dl", "/dl/x", true},
      {"rel", "rel/x", true},
      {"rel", "rel/../../x", false},
      {".", "../x", false},
      {".", "x", true},
      {"../d", "../d/x", true},
      {"", "x", false},
      {"/dl", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(os_safe_filenames::isPathInsideFolder(c.folder, c.path), c.inside)
        << c.folder << " | " << c.path;
  }
  EXPECT_TRUE(os_safe_filenames::isPathInsideFolder(std::wstring(L"/d\u00e9"),
                                                    std::wstring(L"/d\u00e9/x")));
  EXPECT_FALSE(os_safe_filenames::isPathInsideFolder(std::wstring(L"/d"),
                                                     std::wstring(L"/d/../x")));
}

TEST(SafeFilenamesTest, JoinRefusesWhatLeavesTheFolder) {
  std::string result = "unchanged";
  EXPECT_TRUE(os_safe_filenames::joinPathInsideFolder("/dl", "a/b", result));
  EXPECT_EQ(result, "/dl/a/b");
  EXPECT_TRUE(os_safe_filenames::joinPathInsideFolder("/dl/", "a", result));
  EXPECT_EQ(result, "/dl/a");

  // "", "." and "a/.." reduce to the folder itself, which does not count as inside; the other two
  // climb above it.
  for (const char* bad : {"../x", "a/../../x", "", ".", "a/.."}) {
    result = "unchanged";
    EXPECT_FALSE(os_safe_filenames::joinPathInsideFolder("/dl", bad, result))
        << bad;
    EXPECT_EQ(result, "unchanged");
  }
  // An absolute relative part is taken below the folder, not as a root.
  EXPECT_TRUE(os_safe_filenames::joinPathInsideFolder("/dl", "/etc", result));
  EXPECT_EQ(result, "/dl/etc");

  std::wstring wide;
  EXPECT_TRUE(os_safe_filenames::joinPathInsideFolder(
      std::wstring(L"/d"), std::wstring(L"\u00e9.txt"), wide));
  EXPECT_EQ(wide, L"/d/\u00e9.txt");
  EXPECT_FALSE(os_safe_filenames::joinPathInsideFolder(
      std::wstring(L"/d"), std::wstring(L"../\u00e9.txt"), wide));
  EXPECT_EQ(wide, L"/d/\u00e9.txt");
}

}  // namespace
}  // namespace bv_transfers
