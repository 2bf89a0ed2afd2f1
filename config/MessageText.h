// A diagnostics message put together from its pieces as the stream would
// insert them one by one (numbers in the stream's default form), so that it
// can go to fatalError as one text.
#pragma once

#include <sstream>
#include <string>

template <typename... Pieces>
std::string messageText(const Pieces&... pieces) {
    std::ostringstream text;
    (text << ... << pieces);
    return text.str();
}
