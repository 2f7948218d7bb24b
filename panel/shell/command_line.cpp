/*
 * Splits an argument string by prefixing a program name for CommandLineToArgvW, which parses the
 * first token by different rules, then skipping that token; a failed parse gives an empty list.
 */
#include "panel/shell/command_line.h"

#include "platform/win32/format_message.h"
#include "platform/win32/process_images.h"

std::vector<std::u16string> SplitArguments(const std::u16string& arguments) {
  const std::u16string line = u"Tessary.exe " + arguments;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::u16string> out;
  for (int i = 1; argv && i < count; ++i) out.emplace_back(argv[i]);
  if (argv) LocalFree(argv);
  return out;
}
