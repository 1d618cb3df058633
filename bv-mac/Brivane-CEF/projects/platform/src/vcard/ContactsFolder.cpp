/*
 * Finds the card files below a folder and reads them into one list of cards. The walk only gathers
 * paths; the files are then opened in that order and draw on one shared byte budget, so early
 * files can use up what later ones would need. What cannot be opened is skipped without a report.
 */
#include "vcard/ContactsFolder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <Poco/String.h>

namespace brivane {
namespace vcard {

namespace {

const off_t kMaxFileSize = 16 * 1024 * 1024;
// For all files of a folder together: each search reads them all again.
const size_t kMaxFolderBytes = 64 * 1024 * 1024;
const int kMaxDepth = 8;

// The name must be longer than the extension: "Ann.VCF" counts, a file called just ".vcf" does
// not.
bool hasCardExtension(const std::string& name) {
  std::string lower = Poco::toLower(name);
  auto endsWith = [&](const std::string& ext) {
    return lower.size() > ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0;
  };
  return endsWith(".vcf") || endsWith(".vcard");
}

// The starting folder has depth 0, so folders up to eight levels below it are read.
void collect(const std::string& folder, int depth, std::vector<std::string>* files) {
  if (depth > kMaxDepth) return;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  // All names are taken before descending, so only one directory is open at a time however deep
  // the walk goes.
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      collect(path, depth + 1, files);
      continue;
    }
    // A link to a card file is read; a link to a folder is not walked.
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) continue;
    // For a link, st now describes the target, while the extension checked is that of the link's
    // own name.
    if (S_ISREG(st.st_mode) && st.st_size <= kMaxFileSize && hasCardExtension(name)) files->push_back(path);
  }
}

}  // namespace

std::string defaultContactsFolder() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  // Only an absolute path is accepted; a relative one would depend on the working directory.
  if (dataHome && dataHome[0] == '/') return std::string(dataHome) + "/contacts";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/share/contacts";
  return std::string();
}

std::vector<Card> readContactsFolder(const std::string& folder) {
  std::vector<std::string> files;
  if (!folder.empty()) collect(folder, 0, &files);
  std::vector<Card> cards;
  size_t budget = kMaxFolderBytes;
  for (const std::string& path : files) {
    if (budget == 0) break;
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::vector<Card> fileCards = parseCards(in, &budget);
    cards.insert(cards.end(), fileCards.begin(), fileCards.end());
  }
  return cards;
}

}  // namespace vcard
}  // namespace brivane
