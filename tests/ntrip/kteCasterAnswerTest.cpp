// The status code of a caster's answer line: three digits as the second word, or none at all.
#include <gtest/gtest.h>

#include <QByteArray>

#include "kteCasterAnswer.h"

namespace {

struct StatusCase {
  const char* name;
  QByteArray line;
  int status;
  kteCasterAnswer::Kind kind;
};

class kteCasterAnswerStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(kteCasterAnswerStatus, TakesThreeDigitsOnly) {
  kteCasterAnswer answer;
  answer.takeStatusLine(GetParam().line);
  answer.judgeHttp();
  EXPECT_EQ(answer.status, GetParam().status);
  EXPECT_EQ(answer.kind, GetParam().kind);
}

using Kind = kteCasterAnswer::Kind;
INSTANTIATE_TEST_SUITE_P(Lines, kteCasterAnswerStatus,
                         ::testing::Values(StatusCase{"notFound", "HTTP/1.1 404 Not Found\r\n", 404, Kind::notFound},
                                           StatusCase{"redirect", "HTTP/1.0  302   Found\r\n", 302, Kind::redirect},
                                           // A control byte inside the code: no number, whatever its first digit says.
                                           StatusCase{"nulInCode", QByteArray("HTTP/1.0 4\0\x1a Bad\r\n", 18), 0,
                                                      Kind::otherStatus},
                                           StatusCase{"signedCode", "HTTP/1.0 +12 Odd\r\n", 0, Kind::otherStatus},
                                           StatusCase{"fourDigits", "HTTP/1.1 2000 OK\r\n", 0, Kind::otherStatus}),
                         [](const ::testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

}  // namespace
