// Why the XML reader refused a file, or may have skipped part of it: the constructs its subset of XML does
// not take, found in the file's bytes, one line each for a skin author.
#pragma once

#include <string>
#include <vector>

namespace skinview {

// A UTF-16 byte-order mark, NUL bytes or bytes that are not UTF-8, a "<!" construct other than a comment, and the first name cut by
// a character that names do not take.
std::vector<std::string> ReaderHints(const std::string& bytes);

}  // namespace skinview
