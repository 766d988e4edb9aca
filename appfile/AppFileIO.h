#pragma once
// Where the document finds the external ".qlx" converter, and how long it
// waits for it. The converter is not part of this system: given a ".qlx"
// file it writes the same app as terminal text beside it (extension
// ".qlxxxx"), and given a ".qlxxxx" file it writes the ".qlx" file.

#include <string>

namespace appfile {

// The converter program: "Qlx2xxx" in the running program's folder unless
// set otherwise (an empty path restores that).
std::string QlxConverterPath();
void SetQlxConverterPath(const std::string& Path);

// The converter is killed when it runs longer than this (60 s unless set).
int QlxConverterTimeoutMs();
void SetQlxConverterTimeoutMs(int Ms);

}  // namespace appfile
