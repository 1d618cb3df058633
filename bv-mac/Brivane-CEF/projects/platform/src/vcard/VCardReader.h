#ifndef BRIVANE_PLATFORM_VCARD_VCARDREADER_H_
#define BRIVANE_PLATFORM_VCARD_VCARDREADER_H_

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace brivane {
namespace vcard {

// What the address book needs of one vCard (versions 2.1, 3.0 and 4.0).
struct Card {
  std::string givenName;      // N, second component
  std::string familyName;     // N, first component
  std::string formattedName;  // FN
  std::vector<std::string> emails;  // EMAIL values, in file order
};

// Every complete card of text, in order. A card without its END line, or
// interrupted by another BEGIN, is dropped; lines outside cards and lines
// that are no property are passed over. Folded lines are unfolded, escapes
// (\n \, \; \\) undone, and QUOTED-PRINTABLE values of version 2.1 decoded
// (a soft line break never joins a BEGIN or END line to the value). Blank
// lines are passed over.
std::vector<Card> parseCards(const std::string& text);

// The same, read line by line from in, taking at most *budget bytes of it
// (decreased by what was read; reading stops where it runs out).
std::vector<Card> parseCards(std::istream& in, size_t* budget);

}  // namespace vcard
}  // namespace brivane

#endif  // BRIVANE_PLATFORM_VCARD_VCARDREADER_H_
