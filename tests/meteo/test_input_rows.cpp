// Rows of the input files read by byte offset: the offset after each row
// must point at the next row's first byte whatever the line ends, or a file
// reopened at a saved offset would start inside a row.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "meteo/InputRows.h"
#include "support/test_files.h"

namespace {

TEST(InputRows, OffsetsPointAtTheNextRow) {
    struct Case {
        const char* what;
        std::string content;
        std::vector<std::string> rows;
        std::vector<long> offsets;  // after each row
    };
    const Case cases[] = {
        {"line feeds", "a 1\nb 2\n", {"a 1", "b 2"}, {4, 8}},
        {"carriage returns and line feeds", "a 1\r\nb 2\r\n", {"a 1", "b 2"}, {5, 10}},
        {"no line end after the last row", "a 1\nb 2", {"a 1", "b 2"}, {4, 7}},
        {"an empty row", "a\n\nb\n", {"a", "", "b"}, {2, 3, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("rows.txt", c.content);
        std::ifstream in("rows.txt", std::ios::binary);
        std::streamoff pos = 0;
        std::string line;
        std::vector<std::string> rows;
        std::vector<long> offsets;
        while (inputrows::readRow(in, pos, line)) {
            rows.push_back(line);
            offsets.push_back(static_cast<long>(pos));
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(offsets, c.offsets);
    }
}

TEST(InputRows, BlankLines) {
    EXPECT_TRUE(inputrows::blankLine(""));
    EXPECT_TRUE(inputrows::blankLine(" \t\r"));
    EXPECT_FALSE(inputrows::blankLine("  -"));
}

}  // namespace
