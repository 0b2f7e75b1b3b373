#include "platform/error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Callers branch on the kind, so it must survive the ways an error travels.
TEST(Error, KindTravelsWithTheError) {
  struct Case {
    Error inner;
    ErrorKind want;
  };
  const std::vector<Case> cases = {
      {Error{"plain"}, ErrorKind::other},
      {failure("no tls", ErrorKind::tlsUnavailable).error(), ErrorKind::tlsUnavailable},
      {failure(Error{"no tls", ErrorKind::tlsUnavailable}).error(), ErrorKind::tlsUnavailable},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.inner.text);
    EXPECT_EQ(test.inner.kind, test.want);
    const Error wrapped = wrapError("connect", test.inner);
    EXPECT_EQ(wrapped.text, "connect: " + test.inner.text);
    EXPECT_EQ(wrapped.kind, test.want);
  }
}

}  // namespace
