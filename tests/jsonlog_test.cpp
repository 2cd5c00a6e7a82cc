#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "jsonlog/logger.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"

namespace {

// The logger's own tests read what a pipe receives.
class LogCapture : public testsupport::LogCapture {
 public:
  explicit LogCapture(jsonlog::Level min_level = jsonlog::Level::Info)
      : testsupport::LogCapture(min_level, Into::pipe) {}
};

const std::regex kLine(
    R"re(^\{"time":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?(Z|[+-]\d\d:\d\d))"(.*)\}$)re");

// The line with its time replaced by "T", after checking the time's form.
std::string without_time(const std::string& line) {
  std::smatch m;
  if (!std::regex_match(line, m, kLine)) return "malformed: " + line;
  return "{\"time\":\"T\"" + m[4].str() + "}";
}

// TZ set for the scope, and the C library told of it both ways.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) : env_(std::in_place, testsupport::EnvVars{{"TZ", tz}}) {
    ::tzset();
  }
  ~ScopedTz() {
    env_.reset();
    ::tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<testsupport::ScopedEnv> env_;
};

TEST(FormatTime, Rfc3339WithTrimmedFractionAndOffset) {
  struct Case {
    std::int64_t sec;
    long nsec;
    std::int32_t offset;
    const char* want;
  };
  const Case cases[] = {
      {0, 0, 0, "1970-01-01T00:00:00Z"},
      {1797745229, 123450000, 3600, "2026-12-20T06:40:29.12345+01:00"},
      {1797745229, 100000000, 0, "2026-12-20T05:40:29.1Z"},
      {1797745229, 1, 0, "2026-12-20T05:40:29.000000001Z"},
      {1797745229, 999999999, 0, "2026-12-20T05:40:29.999999999Z"},
      {1797745229, 500, -(5 * 3600 + 30 * 60), "2026-12-20T00:10:29.0000005-05:30"},
      {1797745229, 0, 5 * 3600 + 45 * 60, "2026-12-20T11:25:29+05:45"},
      // Local time crosses into the next day, month and leap day.
      {1709249400, 0, 3600, "2024-03-01T00:30:00+01:00"},
      {1709249400, 0, 0, "2024-02-29T23:30:00Z"},
      {1709249400, 0, -14 * 3600, "2024-02-29T09:30:00-14:00"},
      // 2100 is no leap year.
      {4107499200, 0, 12 * 3600, "2100-03-01T00:00:00+12:00"},
      {253402300799, 0, 0, "9999-12-31T23:59:59Z"},
      {-1, 0, 0, "1969-12-31T23:59:59Z"},
      {-86400 * 365, 250000000, 0, "1969-01-01T00:00:00.25Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(c.sec);
    ts.tv_nsec = c.nsec;
    EXPECT_EQ(jsonlog::format_time(ts, c.offset), c.want);
  }
}

TEST(LevelText, NamesAndLevelsBetweenThem) {
  struct Case {
    int level;
    const char* want;
  };
  const Case cases[] = {
      {-4, "DEBUG"}, {0, "INFO"},     {4, "WARN"},   {8, "ERROR"},
      {2, "INFO+2"}, {-5, "DEBUG-1"}, {7, "WARN+3"}, {12, "ERROR+4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(jsonlog::level_text(static_cast<jsonlog::Level>(c.level)), c.want);
  }
}

TEST(Logger, WritesOneObjectPerLineInKeyOrder) {
  LogCapture capture;
  jsonlog::info("executing...", {{"command", "langsmith eval a b"}});
  jsonlog::error("error closing response body", {{"error", "boom"}, {"z", ""}, {"a", "1"}});
  jsonlog::info("no attributes");
  const std::vector<std::string> want = {
      R"({"time":"T","level":"INFO","msg":"executing...","command":"langsmith eval a b"})",
      R"({"time":"T","level":"ERROR","msg":"error closing response body","error":"boom","z":"","a":"1"})",
      R"({"time":"T","level":"INFO","msg":"no attributes"})",
  };
  std::vector<std::string> got;
  for (const auto& line : capture.lines()) got.push_back(without_time(line));
  EXPECT_EQ(got, want);
}

TEST(Logger, DropsRecordsBelowTheMinimumLevel) {
  struct Case {
    jsonlog::Level min;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {jsonlog::Level::Info, {"INFO", "WARN", "ERROR"}},
      {jsonlog::Level::Debug, {"DEBUG", "INFO", "WARN", "ERROR"}},
      {jsonlog::Level::Error, {"ERROR"}},
  };
  const std::regex level(R"re("level":"([A-Z]+)")re");
  for (const auto& c : cases) {
    SCOPED_TRACE(jsonlog::level_text(c.min));
    LogCapture capture(c.min);
    for (auto l : {jsonlog::Level::Debug, jsonlog::Level::Info, jsonlog::Level::Warn,
                   jsonlog::Level::Error}) {
      jsonlog::log(l, "m");
    }
    std::vector<std::string> got;
    for (const auto& line : capture.lines()) {
      std::smatch m;
      if (std::regex_search(line, m, level)) got.push_back(m[1]);
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(Logger, EscapesTextsInMessagesKeysAndValues) {
  struct Case {
    std::string text;
    std::string want;  // as it stands between the line's quotes
  };
  const Case cases[] = {
      {"plain <b>&amp;</b>", "plain <b>&amp;</b>"},
      {"quote \" backslash \\ slash /", R"(quote \" backslash \\ slash /)"},
      {"tab\tlf\ncr\r", R"(tab\tlf\ncr\r)"},
      {std::string("nul\0bell\x07"
                   "esc\x1b\x1f",
                   14),
       R"(nul\u0000bell\u0007esc\u001b\u001f)"},
      {"del\x7f", "del\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"bad\xff lone\x80 cut\xe2\x82", R"(bad\ufffd lone\ufffd cut\ufffd\ufffd)"},
      {"overlong\xc0\xaf surrogate\xed\xa0\x80",
       R"(overlong\ufffd\ufffd surrogate\ufffd\ufffd\ufffd)"},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", R"(ls\u2028ps\u2029)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    LogCapture capture;
    jsonlog::info(c.text, {{c.text, c.text}});
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(without_time(lines[0]), R"({"time":"T","level":"INFO","msg":")" + c.want + "\",\"" +
                                          c.want + "\":\"" + c.want + "\"}");
  }
}

TEST(Logger, TimeCarriesTheLocalOffset) {
  struct Case {
    const char* tz;
    std::regex suffix;
  };
  const Case cases[] = {
      {"UTC0", std::regex(R"re(\d(Z)","level")re")},
      {"IST-5:30", std::regex(R"re(\d(\+05:30)","level")re")},
      {"EST+5", std::regex(R"re(\d(-05:00)","level")re")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedTz tz(c.tz);
    LogCapture capture;
    jsonlog::info("m");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_search(lines[0], c.suffix)) << lines[0];
  }
}

// Lines far longer than the pipe's atomic write size still arrive whole
// when many threads log at once.
TEST(Logger, ConcurrentLinesArriveWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 100;
  const std::string padding(20000, 'x');

  LogCapture capture;
  std::string all;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(capture.read_fd(), buf, sizeof buf)) > 0)
      all.append(buf, static_cast<std::size_t>(n));
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        const std::string id = std::to_string(t) + ":" + std::to_string(i);
        jsonlog::info("line", {{"id", id}, {"pad", padding}});
      }
    });
  }
  for (auto& w : writers) w.join();
  capture.finish();
  reader.join();

  // Checked by hand: std::regex recurses per character on lines this long.
  const std::string head = R"(","level":"INFO","msg":"line","id":")";
  const std::string tail = R"(","pad":")" + padding + "\"}";
  std::vector<int> next(kThreads, 0);
  int count = 0;
  for (const auto& line : LogCapture::split_lines(all)) {
    const std::size_t h = line.find(head);
    ASSERT_TRUE(line.starts_with("{\"time\":\"") && h != std::string::npos &&
                line.ends_with(tail) && line.size() > h + head.size() + tail.size())
        << line.substr(0, 200);
    const std::string id =
        line.substr(h + head.size(), line.size() - tail.size() - h - head.size());
    const std::size_t colon = id.find(':');
    ASSERT_NE(colon, std::string::npos) << id;
    const int t = std::stoi(id.substr(0, colon));
    ASSERT_TRUE(t >= 0 && t < kThreads) << id;
    EXPECT_EQ(std::stoi(id.substr(colon + 1)), next[t]++) << "thread " << t;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
