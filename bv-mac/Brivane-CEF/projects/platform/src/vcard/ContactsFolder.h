#ifndef BRIVANE_PLATFORM_VCARD_CONTACTSFOLDER_H_
#define BRIVANE_PLATFORM_VCARD_CONTACTSFOLDER_H_

#include <string>
#include <vector>

#include "vcard/VCardReader.h"

namespace brivane {
namespace vcard {

// The user's contacts folder: "$XDG_DATA_HOME/contacts", or
// "$HOME/.local/share/contacts"; empty when neither variable helps.
std::string defaultContactsFolder();

// Every card of every ".vcf" or ".vcard" file under folder and its
// sub-folders (sorted by path; links to folders are not followed, and
// files that cannot be read, are not regular or are larger than 16 MiB are
// passed over; reading stops after 64 MiB of all files together).
std::vector<Card> readContactsFolder(const std::string& folder);

}  // namespace vcard
}  // namespace brivane

#endif  // BRIVANE_PLATFORM_VCARD_CONTACTSFOLDER_H_
