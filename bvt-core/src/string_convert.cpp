/*
 * Converts between UTF-8 and wide text by scanning for well-formed runs, passing each run whole to
 * Poco and putting U+FFFD between them, so the converter is handed only input that passed the
 * checks here.
 */
#include "bvt-core/string_convert.h"

#include <Poco/UTF8Encoding.h>
#include <Poco/UnicodeConverter.h>

namespace bv_transfers {
namespace string_convert {
namespace {

const wchar_t kReplacement = 0xFFFD;

// Length of the sequence a lead byte announces; 0 for a byte that can never
// lead a well-formed sequence.
int sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 could only begin overlong forms, and leads above F4 only values past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

void appendUtf8Run(const std::string& in, std::size_t begin, std::size_t end, std::wstring& out) {
  if (begin == end) return;
  std::wstring run;
  Poco::UnicodeConverter::convert(in.data() + begin, end - begin, run);
  out += run;
}

bool isScalarValue(wchar_t ch) {
  // A negative wchar_t turns into a huge unsigned value, so the upper bound rejects it too.
  const unsigned long v = static_cast<unsigned long>(ch);
  return v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF);
}

}  // namespace

void StringToWstring(const std::string& in, std::wstring& out) {
  out.clear();
  out.reserve(in.size());
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t size = in.size();
  std::size_t runStart = 0;
  std::size_t i = 0;
  while (i < size) {
    const int len = sequenceLength(bytes[i]);
    if (len == 1) {
      ++i;
      continue;
    }
    // The size check must come first: it keeps isLegal from reading past the end of a truncated
    // sequence.
    if (len != 0 && i + len <= size && Poco::UTF8Encoding::isLegal(bytes + i, len)) {
      i += len;
      continue;
    }
    appendUtf8Run(in, runStart, i, out);
    out.push_back(kReplacement);
    // Skips one byte, not len: in E6 96 'z' both E6 and 96 get a mark, and z starts the next run.
    ++i;
    runStart = i;
  }
  appendUtf8Run(in, runStart, size, out);
}

void WStringToString(const std::wstring& in, std::string& out) {
  out.clear();
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (isScalarValue(in[i])) continue;
    std::string run;
    if (i > runStart) {
      Poco::UnicodeConverter::convert(in.data() + runStart, i - runStart, run);
      out += run;
    }
    out += "\xEF\xBF\xBD";
    runStart = i + 1;
  }
  // Converts what follows the last bad character, or the whole input if none was bad.
  if (runStart < in.size()) {
    std::string run;
    Poco::UnicodeConverter::convert(in.data() + runStart, in.size() - runStart, run);
    out += run;
  }
}

}  // namespace string_convert
}  // namespace bv_transfers
