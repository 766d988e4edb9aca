// Front ends of the component text conversion.
#include "lib/dsDfmUtils.h"

namespace ds {

// Always returns true; no byte-order-mark flag is requested, so no mark appears in the lines.
bool ComponentToStrings(const rtl::TComponent* Component, std::vector<std::string>& Strings) {
  Strings = rtl::SplitLines(WriteComponentText(Component));
  return true;
}

std::string ComponentToText(const rtl::TComponent* Component) {
  bool bom = false;
  std::string text = WriteComponentText(Component, &bom);
  if (bom) text.insert(0, "\xEF\xBB\xBF");
  return text;
}

void ReadComponentStrings(rtl::TComponent* Root, const std::vector<std::string>& Strings,
                          TReader& Reader) {
  size_t total = 0;
  // Two extra bytes per line for the CR LF appended below, so text fills without reallocating.
  for (const std::string& s : Strings) total += s.size() + 2;
  std::string text;
  text.reserve(total);
  for (const std::string& s : Strings) {
    text += s;
    text += "\r\n";
  }
  std::string_view body = text;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);  // a mark left in the lines
  // The lines are UTF-8, hence non-ASCII identifiers are admitted; the tree views text, which
  // lives until the read ends.
  const TDfmTree tree = ParseComponentText(body, true);
  Reader.ReadRootComponent(Root, tree);
}

void ReadComponentBytes(rtl::TComponent* Root, std::string_view Bytes, TReader& Reader) {
  const TDfmTree tree = ParseComponentBytes(Bytes);
  Reader.ReadRootComponent(Root, tree);
}

// Returns true even when errors were reported, since TFormReader accepts each one; a syntax error
// still raises EParserError from the parse.
bool StringsToComponent(rtl::TComponent* Root, const std::vector<std::string>& Strings,
                        bool ShowErrors) {
  TFormReader reader(ShowErrors);
  ReadComponentStrings(Root, Strings, reader);
  return true;
}

}  // namespace ds
