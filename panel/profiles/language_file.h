// Language files: documents whose root holds "sys:String" elements, each keyed by its "x:Key" attribute,
// read with the profile parser. The panel's language table, skinview and langcheck take their texts here.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "panel/xml/xml_object.h"

struct LanguageString {
  std::u16string key;
  std::u16string text;
};

// The strings of a parsed language document, in document order: each child of the root named exactly
// "sys:String" whose first attribute is "x:Key", with a non-empty key and a non-empty text.
std::vector<LanguageString> LanguageStringsOf(IXmlObject* root);

// The strings of one file (a path of the machine); false, with the parser's message in *error when given,
// when the file cannot be read.
bool ReadLanguageFile(const std::u16string& path, std::vector<LanguageString>* strings,
                      std::u16string* error = nullptr);

// The texts of every "*.xaml" file of `folder` (ending with a backslash) by key, the files taken in name
// order; a key of a later file replaces an earlier one's text. Files that cannot be read add nothing.
std::map<std::u16string, std::u16string> ReadLanguageFolder(const std::u16string& folder);
