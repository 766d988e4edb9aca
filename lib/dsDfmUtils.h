#pragma once
// Conversion between components and the component text form: the front
// ends the system calls. The text is parsed whole before anything is read,
// so a syntax error ("<message> on line <n>") leaves Root as it was.

#include <string>
#include <string_view>
#include <vector>

#include "lib/dsDfmParser.h"
#include "lib/dsDfmReader.h"
#include "lib/dsDfmWriter.h"
#include "platform/component/Component.h"

namespace ds {

// Writes Component (with the components it reports as children) into
// Strings, replacing their content. Returns True.
bool ComponentToStrings(const rtl::TComponent* Component, std::vector<std::string>& Strings);

// The same text as bytes, each line followed by CR LF, with the UTF-8
// byte-order mark in front when a name or identifier is not ASCII.
std::string ComponentToText(const rtl::TComponent* Component);

// Reads the component text held in Strings (UTF-8 lines) into the existing
// Root with a TFormReader whose FMsg is ShowErrors. Returns True; raises
// EParserError on a syntax error. Pass ShowErrors True only on the GUI
// thread of a program with a user.
bool StringsToComponent(rtl::TComponent* Root, const std::vector<std::string>& Strings,
                        bool ShowErrors);

// The same with a reader of the caller's own (its Error hook decides).
void ReadComponentStrings(rtl::TComponent* Root, const std::vector<std::string>& Strings,
                          TReader& Reader);

// Reads component text from its bytes (UTF-8 after the byte-order mark,
// else the system's 8-bit code page).
void ReadComponentBytes(rtl::TComponent* Root, std::string_view Bytes, TReader& Reader);

}  // namespace ds
