#pragma once
// A statement's full text as a program sends it, beside the text pinned for
// it. The server sees these bytes: a change to one is a change of behaviour,
// made in the pinned text on purpose or not at all.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

struct StatementCase {
  std::string_view name;
  std::string sent;
  std::string_view text;
};

inline void expectSentAsPinned(const std::vector<StatementCase>& cases) {
  for (const StatementCase& c : cases) EXPECT_EQ(c.sent, c.text) << c.name;
}
