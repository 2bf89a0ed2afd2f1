// Files the tests write into their working directory.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

// Writes `content` as the whole of file `name`, byte for byte (no line-end
// translation), replacing what was there.
inline void writeFile(const std::string& name, const std::string& content) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << content;
}

// The whole of file `name` as it is on disk; empty when there is none.
inline std::string fileText(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
