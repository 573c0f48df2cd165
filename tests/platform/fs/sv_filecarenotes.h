#pragma once

// The lines the file-care code logs (SetFileCareLog), kept for a test to read.

#include <string>
#include <vector>

namespace svtest {

inline std::vector<std::string> gNotes;

inline void NoteLine(const std::string& line)
{
    gNotes.push_back(line);
}

} // namespace svtest
