#ifndef BRIVANE_BRIDGES_GROUP_FOLDER_H_
#define BRIVANE_BRIDGES_GROUP_FOLDER_H_

#include <string>

namespace brivane {

// The longest folder name made from a summary, in bytes: the usual limit
// of one name on Linux file systems.
const std::string::size_type kMaxGroupFolderNameBytes = 255;

// The one folder name a bucket's summary gives: the characters a file name
// may not hold replaced, "", "." and ".." replaced by a fixed name, cut to
// kMaxGroupFolderNameBytes at a character boundary.
std::string groupFolderName(const std::string& summary);

// chosen + "/" + groupFolderName(summary) when that lies strictly inside
// chosen (judged on the text); false otherwise, out unchanged.
bool groupFolderPath(const std::string& chosen, const std::string& summary, std::string& out);

}  // namespace brivane

#endif  // BRIVANE_BRIDGES_GROUP_FOLDER_H_
