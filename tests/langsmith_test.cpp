#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "langsmith/evaluation.hpp"
#include "langsmith/recorded_name.hpp"
#include "langsmith/sessions.hpp"
#include "support/langsmith_standin.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_server.hpp"
#include "support/scoped_env.hpp"

namespace {

using testsupport::header_lines;
using testsupport::LoopbackServer;
using testsupport::RawServer;

class GetSessionInfoTest : public ::testing::Test {
 protected:
  // One request each: retries have tests of their own (retry_test).
  static langsmith::Endpoint at(std::string address, std::string key = "") {
    return {.address = std::move(address), .api_key = std::move(key), .retries = 0};
  }
  testsupport::ScopedEnv env_{testsupport::kNetworkVariables};
};

std::string ok_reply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

const std::string kTwoSessions =
    R"([{"id":"s-1","name":"exp","reference_dataset_id":"d-1","tenant_id":"t-1","run_count":3},)"
    R"({"id":"s-2","name":"exp","reference_dataset_id":"d-2","tenant_id":"t-2"}])";

// The request asks for the statistics, which the service leaves out
// otherwise, and names the workspace when there is one.
TEST_F(GetSessionInfoTest, RequestCarriesEncodedNameAndTheHeaders) {
  struct Case {
    std::string name;
    std::string key;
    std::string workspace;
    std::string want_line;
    std::vector<std::string> want_headers;  // after Content-Type
  };
  const std::vector<Case> cases = {
      {"plain-Name_1.0~",
       "secret",
       "",
       "GET /api/v1/sessions?name=plain-Name_1.0~&include_stats=true HTTP/1.1",
       {"X-API-Key: secret"}},
      {"my exp #1 & +more",
       "",
       "",
       "GET /api/v1/sessions?name=my%20exp%20%231%20%26%20%2Bmore&include_stats=true HTTP/1.1",
       {"X-API-Key:"}},
      {"caf\xC3\xA9/\xC3\xBC?=%",
       "k\tk",
       "",
       "GET /api/v1/sessions?name=caf%C3%A9%2F%C3%BC%3F%3D%25&include_stats=true HTTP/1.1",
       {"X-API-Key: k\tk"}},
      {"exp",
       "org-key",
       "0b3c1c4e-0000-4000-8000-00000000000a",
       "GET /api/v1/sessions?name=exp&include_stats=true HTTP/1.1",
       {"X-API-Key: org-key", "X-Tenant-Id: 0b3c1c4e-0000-4000-8000-00000000000a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw(ok_reply(kTwoSessions));
    langsmith::Endpoint endpoint = at(raw.url(), c.key);
    endpoint.workspace_id = c.workspace;
    auto info = langsmith::GetSessionInfo(endpoint, c.name);
    ASSERT_TRUE(info.has_value()) << info.error().message();
    ASSERT_EQ(raw.requests().size(), 1u);
    const std::string got = raw.requests()[0];
    EXPECT_EQ(got.substr(0, got.find("\r\n")), c.want_line);
    std::vector<std::string> lines;
    for (const auto& line : header_lines(got)) {
      if (!line.starts_with("Host: ") && !line.starts_with("Accept-Encoding: "))
        lines.push_back(line);
    }
    std::vector<std::string> want = {"Content-Type: application/json"};
    want.insert(want.end(), c.want_headers.begin(), c.want_headers.end());
    EXPECT_EQ(lines, want) << got;
  }
}

TEST_F(GetSessionInfoTest, FailuresOfTheAnswer) {
  // The lines under a refused request: the request ("{url}" stands for the
  // server's address), which key to set, and where the endpoint should lead.
  const std::string request = "\nGET {url}/api/v1/sessions?name=my%20exp%20%231&include_stats=true";
  const std::string key_hint =
      "\nset LANGCHAIN_API_KEY (or LANGSMITH_API_KEY) to an API key of the workspace that holds "
      "the experiment";
  const std::string web_app =
      "\nLANGCHAIN_ENDPOINT should be the API address (https://api.smith.langchain.com), not the "
      "web application's";
  struct Case {
    const char* label;
    std::string reply;
    std::string want;
    std::optional<std::string> read_error_start;
    std::string name = "my exp #1";
    std::string key = "k";
  };
  const std::vector<Case> cases = {
      {"404 with a JSON body",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 22\r\n\r\n{\"detail\":\"Not Found\"}",
       "request to langchain failed with status code 404. Error: {\"detail\":\"Not Found\"}" +
           request,
       std::nullopt},
      {"300 is not a redirect to follow", "HTTP/1.1 300 Multiple\r\nContent-Length: 4\r\n\r\n[{}]",
       "request to langchain failed with status code 300. Error: [{}]" + request, std::nullopt},
      {"401 with a key",
       "HTTP/1.1 401 Unauthorized\r\nContent-Length: 26\r\n\r\n{\"detail\":\"Invalid token\"}",
       "request to langchain failed with status code 401. Error: {\"detail\":\"Invalid token\"}" +
           request + key_hint,
       std::nullopt},
      {"403 without a key", "HTTP/1.1 403 Forbidden\r\nContent-Length: 10\r\n\r\nforbidden\n",
       "request to langchain failed with status code 403. Error: forbidden" + request +
           "\nthe API key is empty: " + key_hint.substr(1),
       std::nullopt, "my exp #1", ""},
      {"404 as a web page",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n"
       "Content-Length: 9\r\n\r\nNot Found",
       "request to langchain failed with status code 404. Error: Not Found" + request + web_app,
       std::nullopt},
      {"500 with a body cut short", "HTTP/1.1 500 Oops\r\nContent-Length: 40\r\n\r\nabc", "",
       "error reading response body: "},
      {"200 with a body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n[{\"id\":", "",
       "error reading response body: "},
      {"empty array", ok_reply("[]"), "no session found for experiment with name my exp #1",
       std::nullopt},
      {"null", ok_reply(" null "), "no session found for experiment with name my exp #1",
       std::nullopt},
      {"a name that would drive the terminal", ok_reply("[]"),
       "no session found for experiment with name pr\\x1b]8;;http://elsewhere/\\a\\n7\\u202e",
       std::nullopt, "pr\x1b]8;;http://elsewhere/\x07\n7\xE2\x80\xAE"},
      {"empty body", ok_reply(""), "unexpected end of JSON input", std::nullopt},
      {"object", ok_reply(R"({"id":"s-1"})"),
       "json: cannot decode object into value of type list of Evaluation", std::nullopt},
      {"HTML page", ok_reply("\n <html><body>hi</body></html>"),
       "invalid character '<' looking for beginning of value" + web_app, std::nullopt},
      {"a page by its type",
       "HTTP/1.1 200 OK\r\nContent-Type: TEXT/HTML\r\nContent-Length: 2\r\n\r\nhi",
       "invalid character 'h' looking for beginning of value" + web_app, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RawServer raw(c.reply);
    auto info = langsmith::GetSessionInfo(at(raw.url(), c.key), c.name);
    ASSERT_FALSE(info.has_value());
    const std::string& got = info.error().message();
    if (c.read_error_start) {
      ASSERT_TRUE(got.starts_with(*c.read_error_start)) << got;
      ASSERT_NE(info.error().cause(), nullptr);
      EXPECT_EQ(*c.read_error_start + info.error().cause()->message(), got);
      EXPECT_FALSE(info.error().cause()->message().empty());
    } else {
      std::string want = c.want;
      if (const std::size_t at = want.find("{url}"); at != std::string::npos) {
        want.replace(at, 5, raw.url());
      }
      EXPECT_EQ(got, want);
    }
  }
}

// The request's address in a refusal keeps the endpoint's password out.
TEST_F(GetSessionInfoTest, ARefusalShowsTheRequestWithoutThePassword) {
  RawServer raw("HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\nbusy");
  std::string endpoint = raw.url();
  endpoint.insert(endpoint.find("//") + 2, "user:secret@");
  auto info = langsmith::GetSessionInfo(at(endpoint), "x");
  ASSERT_FALSE(info.has_value());
  std::string shown = raw.url();
  shown.insert(shown.find("//") + 2, "user:***@");
  EXPECT_EQ(info.error().message(),
            "request to langchain failed with status code 500. Error: busy\nGET " + shown +
                "/api/v1/sessions?name=x&include_stats=true");
}

TEST_F(GetSessionInfoTest, RefusedBeforeSending) {
  RawServer raw(ok_reply(kTwoSessions));
  struct Case {
    std::string endpoint;
    std::string key;
    std::string want;  // whole message, or its start when ending in '*'
  };
  const std::string url = raw.url("/api/v1/sessions?name=x&include_stats=true");
  const std::vector<Case> cases = {
      {raw.url(), "abc\ndef",
       "Get \"" + url + "\": net/http: invalid header field value for \"X-API-Key\""},
      {raw.url(), "abc\x7f",
       "Get \"" + url + "\": net/http: invalid header field value for \"X-API-Key\""},
      {"", "k",
       "Get \"/api/v1/sessions?name=x&include_stats=true\": unsupported protocol scheme \"\""},
      {"ftp://127.0.0.1", "k",
       "Get \"ftp://127.0.0.1/api/v1/sessions?name=x&include_stats=true\": unsupported protocol "
       "scheme \"ftp\""},
      {"http://[::1", "k", "parse \"http://[::1/api/v1/sessions?name=x&include_stats=true\": *"},
      // A password or token in an endpoint that does not parse stays hidden.
      {"http://u:PW@127.0.0.1:99999", "k",
       "parse \"http://u:***@127.0.0.1:99999/api/v1/sessions?name=x&include_stats=true\": Port "
       "number was not a "
       "decimal number between 0 and 65535"},
      {"https://lsv2_token@[::1", "k",
       "parse \"https://***@[::1/api/v1/sessions?name=x&include_stats=true\": Bad IPv6 address"},
      {"http://u:PW@ho st", "k",
       "parse \"http://u:***@ho st/api/v1/sessions?name=x&include_stats=true\": Bad hostname"},
      {"http://u:P\x01W@127.0.0.1", "k",
       "parse \"http://u:***@127.0.0.1/api/v1/sessions?name=x&include_stats=true\": net/url: "
       "invalid control "
       "character in URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint + " " + c.want);
    auto info = langsmith::GetSessionInfo(at(c.endpoint, c.key), "x");
    ASSERT_FALSE(info.has_value());
    if (c.want.ends_with('*')) {
      const std::string start = c.want.substr(0, c.want.size() - 1);
      EXPECT_TRUE(info.error().message().starts_with(start)) << info.error().message();
    } else {
      EXPECT_EQ(info.error().message(), c.want);
    }
  }
  EXPECT_TRUE(raw.requests().empty());
}

TEST_F(GetSessionInfoTest, ExperimentUrlFromTheEndpoint) {
  struct Case {
    const char* label;
    std::string host;  // resolves to loopback: "localhost" and *.localhost
    std::string path;  // after the port
    std::string want_request_path;
    std::string want_base;  // experiment URL up to "/o/"
  };
  const std::vector<Case> cases = {
      {"api. before the host", "api.localhost", "", "/api/v1/sessions", "http://localhost:PORT"},
      // The service's regions: "https://eu.api.smith.langchain.com".
      {"api. after a region", "eu.api.localhost", "", "/api/v1/sessions",
       "http://eu.localhost:PORT"},
      {"no api.", "localhost", "", "/api/v1/sessions", "http://localhost:PORT"},
      // Only a whole label of the host name is cut.
      {"api. inside a longer host", "myapi.localhost", "", "/api/v1/sessions",
       "http://myapi.localhost:PORT"},
      {"only the first cut", "api.api.localhost", "", "/api/v1/sessions",
       "http://api.localhost:PORT"},
      {"api. in the path", "localhost", "/base/api.v2", "/base/api.v2/api/v1/sessions",
       "http://localhost:PORT/base/api.v2"},
      {"trailing slash doubled", "localhost", "/", "//api/v1/sessions", "http://localhost:PORT/"},
      // The page and the comment are published: credentials stay out.
      {"user part dropped", "user:pw@api.localhost", "", "/api/v1/sessions",
       "http://localhost:PORT"},
      // A self-hosted endpoint as LangSmith documents it: the API's path is
      // the requests' own, and the web application shares the host.
      {"self-hosted /api/v1", "localhost", "/api/v1", "/api/v1/sessions", "http://localhost:PORT"},
      {"self-hosted /api/v1/", "localhost", "/api/v1/", "/api/v1/sessions",
       "http://localhost:PORT"},
      {"self-hosted /api", "localhost", "/api", "/api/v1/sessions", "http://localhost:PORT"},
      {"self-hosted /api/", "localhost", "/api/", "/api/v1/sessions", "http://localhost:PORT"},
      {"self-hosted under a path", "localhost", "/smith/api/v1", "/smith/api/v1/sessions",
       "http://localhost:PORT/smith"},
      {"self-hosted api. host", "api.localhost", "/api/v1", "/api/v1/sessions",
       "http://api.localhost:PORT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RawServer raw(ok_reply(kTwoSessions));
    const std::string port = std::to_string(raw.port());
    auto info = langsmith::GetSessionInfo(at("http://" + c.host + ":" + port + c.path), "exp");
    ASSERT_TRUE(info.has_value()) << info.error().message();
    ASSERT_EQ(raw.requests().size(), 1u);
    EXPECT_TRUE(raw.requests()[0].starts_with("GET " + c.want_request_path +
                                              "?name=exp&include_stats=true HTTP/1.1\r\n"))
        << raw.requests()[0];
    std::string base = c.want_base;
    base.replace(base.find("PORT"), 4, port);
    EXPECT_EQ(info->experiment_url, base + "/o/t-1/datasets/d-1/compare?selectedSessions=s-1");
    EXPECT_EQ(info->session_count, 2u);
    EXPECT_EQ(info->first.ID, "s-1");
    EXPECT_EQ(info->first.RunCount, 3);
    EXPECT_EQ(info->recorded_name, "exp");
  }
}

// The web application's address for endpoints that name no reachable host.
TEST(ExperimentUrl, CutsApiOnlyWhereALabelOfTheHostBeginsWithIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://api.smith.langchain.com", "https://smith.langchain.com"},
      {"https://eu.api.smith.langchain.com", "https://eu.smith.langchain.com"},
      {"http://rapi.corp.test", "http://rapi.corp.test"},
      {"http://corp.test/api.v1/x", "http://corp.test/api.v1/x"},
      {"http://corp.test?q=api.x", "http://corp.test?q=api.x"},
      {"http://u:api.x@corp.test", "http://corp.test"},
      {"api.corp.test", "corp.test"},
      {"https://smith.corp.test/api/v1", "https://smith.corp.test"},
  };
  langsmith::Evaluation session;
  session.ID = "s";
  session.TenantID = "t";
  session.ReferenceDatasetID = "d";
  for (const auto& [endpoint, base] : cases) {
    SCOPED_TRACE(endpoint);
    EXPECT_EQ(langsmith::experiment_url_for(endpoint, session),
              base + "/o/t/datasets/d/compare?selectedSessions=s");
  }
}

TEST_F(GetSessionInfoTest, NullSessionIsAZeroRecord) {
  RawServer raw(ok_reply("[null]"));
  auto info = langsmith::GetSessionInfo(at(raw.url()), "exp");
  ASSERT_TRUE(info.has_value()) << info.error().message();
  EXPECT_EQ(info->session_count, 1u);
  EXPECT_EQ(info->first, langsmith::Evaluation{});
  EXPECT_EQ(info->experiment_url, raw.url() + "/o//datasets//compare?selectedSessions=");
}

TEST_F(GetSessionInfoTest, RedirectElsewhereDropsTheKey) {
  LoopbackServer front;
  LoopbackServer back;
  std::mutex mu;
  std::optional<bool> key_arrived;
  std::string content_type;
  back.server().Get("/api/v1/sessions", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    key_arrived = req.has_header("X-API-Key");
    content_type = req.get_header_value("Content-Type");
    res.set_content(kTwoSessions, "application/json");
  });
  std::string target;
  front.server().Get("/api/v1/sessions", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(target + "?name=" + req.get_param_value("name"), 307);
  });
  front.start();
  back.start();
  target = back.url("/api/v1/sessions");

  auto info = langsmith::GetSessionInfo(at(front.url(), "secret"), "exp");
  ASSERT_TRUE(info.has_value()) << info.error().message();
  EXPECT_EQ(info->session_count, 2u);
  EXPECT_EQ(info->experiment_url, front.url() + "/o/t-1/datasets/d-1/compare?selectedSessions=s-1");
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(key_arrived, false);
  EXPECT_EQ(content_type, "application/json");
}

}  // namespace

namespace {

using langsmith::is_recorded_name;
using langsmith::parse_start_time;
using langsmith::StartTime;

TEST(RecordedName, TheSuffixesOfLangSmithsSdks) {
  struct Case {
    const char* recorded;
    const char* name;
    bool want;
  };
  const Case cases[] = {
      {"exp-1a2b3c4d", "exp", true},           // evaluate(experiment_prefix=...)
      {"exp-1a2b3c4d-5e6f7a", "exp", true},    // ... after a clash of names
      {"exp:1a2b3c4d", "exp", true},           // the pytest plugin
      {"a.b (1)-00000000", "a.b (1)", true},   // the name is text, not a pattern
      {"exp", "exp", false},                   // the exact name is looked up first
      {"exp-1A2B3C4D", "exp", false},          // hex in lower case only
      {"exp-1a2b3c4", "exp", false},           // seven digits
      {"exp-1a2b3c4d9", "exp", false},         // nine
      {"exp-1a2b3c4g", "exp", false},          // not hex
      {"exp_1a2b3c4d", "exp", false},          // another separator
      {"exp-1a2b3c4d-5e6f7", "exp", false},    // five after the clash
      {"exp-1a2b3c4d-5e6f7ab", "exp", false},  // seven
      {"exp-1a2b3c4d:5e6f7a", "exp", false},
      {"exp:1a2b3c4d-5e6f7a", "exp", false},  // the plugin's names do not clash so
      {"exp-1a2b3c4d-5e6f7a-5e6f7a", "exp", false},
      {"my-exp-1a2b3c4d", "exp", false},  // holds the name, does not begin with it
      {"axb-1a2b3c4d", "a.b", false},
      {"EXP-1a2b3c4d", "exp", false},  // the service's match ignores case, this one does not
      {"-1a2b3c4d", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.recorded) + " for " + c.name);
    EXPECT_EQ(is_recorded_name(c.recorded, c.name), c.want);
  }
}

TEST(StartTime, AsTheServiceWritesIt) {
  using namespace std::chrono;
  const StartTime noon = sys_days(year{2026} / 12 / 20) + hours(12);
  struct Case {
    const char* text;
    std::optional<StartTime> want;
  };
  const Case cases[] = {
      {"2026-12-20T12:00:00", noon},
      {"2026-12-20T12:00:00.000000", noon},
      {"2026-12-20T12:00:00.123456", noon + microseconds(123456)},
      {"2026-12-20T12:00:00.5", noon + milliseconds(500)},
      {"2026-12-20T12:00:00.123456789", noon + microseconds(123456)},
      {"2026-12-20 12:00:00", noon},
      {"2026-12-20T12:00:00Z", noon},
      {"2026-12-20T13:30:00+01:30", noon},
      {"2026-12-20T07:00:00-05:00", noon},
      {"2024-02-29T00:00:00", sys_days(year{2024} / 2 / 29)},
      {"", std::nullopt},
      {"2026-12-20", std::nullopt},
      {"2026-12-20T12:00", std::nullopt},
      {"2026-12-20T12:00:00.", std::nullopt},
      {"2026-12-20T12:00:00.1234567890", std::nullopt},
      {"2026-12-20T24:00:00", std::nullopt},
      {"2026-02-30T12:00:00", std::nullopt},
      {"2026-13-01T12:00:00", std::nullopt},
      {"2026-12-20T12:00:00+0100", std::nullopt},
      {"2026-12-20T12:00:00 ", std::nullopt},
      {"26-12-20T12:00:00", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_start_time(c.text), c.want);
  }
}

// The lookup at a stand-in that lists sessions as the service does. The
// command started now; start times count from the stand-in's making, a
// moment earlier.
class RecordedSessionTest : public ::testing::Test {
 protected:
  using Session = testsupport::LangSmithStandIn::Session;

  util::Result<langsmith::SessionInfo> lookup(const std::string& name) {
    return langsmith::GetSessionInfo({.address = langsmith.url(), .retries = 0}, name, std::nullopt,
                                     std::chrono::system_clock::now());
  }
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : langsmith.requests()) out.push_back(r.target);
    return out;
  }

  testsupport::ScopedEnv env_{testsupport::kNetworkVariables};
  testsupport::LangSmithStandIn langsmith;
};

TEST_F(RecordedSessionTest, TheNewestRecentSessionUnderARecordedName) {
  langsmith.add(Session{"s-old", "exp-0000000a", "d-1", -3600, ""});  // before the command
  langsmith.add(Session{"s-1", "exp-0000000b", "d-1", -60, ""});
  langsmith.add(Session{"s-2", "exp:0000000c", "d-1", -30, R"(,"run_count":2)"});
  langsmith.add(Session{"s-3", "my-exp-0000000d", "d-1", 0, ""});
  langsmith.add(Session{"s-4", "exp-0000000E", "d-1", 0, ""});
  testsupport::LogCapture log;
  auto info = lookup("exp");
  ASSERT_TRUE(info.has_value()) << info.error().message();
  EXPECT_EQ(info->first.ID, "s-2");
  EXPECT_EQ(info->first.RunCount, 2);
  EXPECT_EQ(info->recorded_name, "exp:0000000c");
  EXPECT_EQ(info->experiment_url,
            langsmith.url() + "/o/t-1/datasets/d-1/compare?selectedSessions=s-2");
  EXPECT_EQ(targets(),
            (std::vector<std::string>{
                "/api/v1/sessions?name=exp&include_stats=true",
                "/api/v1/sessions?name_contains=exp&sort_by=start_time&sort_by_desc=true&"
                "limit=100&include_stats=true"}));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr(
                            R"("level":"INFO","msg":"experiment found by its recorded name",)"
                            R"("name":"exp","recorded_name":"exp:0000000c"})"));
  EXPECT_THAT(lines[1],
              ::testing::HasSubstr(R"("level":"WARN","msg":"several experiments were recorded )"
                                   R"(under the name; the newest is reported","name":"exp",)"
                                   R"("matched":"2","recorded_name":"exp:0000000c"})"));
}

TEST_F(RecordedSessionTest, TheExactNameComesFirstAndIsLookedUpOnce) {
  langsmith.add(Session{"s-1", "exp-0000000b", "d-1", 0, ""});
  langsmith.add(Session{"s-0", "exp", "d-1", -60, ""});
  auto info = lookup("exp");
  ASSERT_TRUE(info.has_value()) << info.error().message();
  EXPECT_EQ(info->first.ID, "s-0");
  EXPECT_EQ(info->recorded_name, "exp");
  EXPECT_EQ(targets().size(), 1u);
}

TEST_F(RecordedSessionTest, NoneRecentEnoughFailsWithTheNamesLookedFor) {
  langsmith.add(Session{"s-old", "exp-0000000a", "d-1", -3600, ""});
  langsmith.add(Session{"s-1", "exp-0000000", "d-1", 0, ""});
  auto info = lookup("exp");
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().message(),
            "no session found for experiment with name exp\n"
            "an evaluation that adds a suffix to the experiment name is found when the name "
            "begins with exp followed by \"-\" or \":\" and 8 hexadecimal digits");
  // Without the command's start (a read again), the exact name alone.
  auto again = langsmith::GetSessionInfo({.address = langsmith.url(), .retries = 0}, "exp");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "no session found for experiment with name exp");
  EXPECT_EQ(targets().size(), 3u);
}

TEST(RecordedSession, AFailedSecondLookupFailsWithItsError) {
  testsupport::ScopedEnv env{testsupport::kNetworkVariables};
  const std::pair<testsupport::LangSmithStandIn::Reply, std::string> cases[] = {
      {{503, "down"},
       "request to langchain failed with status code 503. Error: down\nGET {url}/api/v1/"
       "sessions?name_contains=exp&sort_by=start_time&sort_by_desc=true&limit=100&include_stats="
       "true"},
      {{200, R"([{"name":"exp-0000000a","run_count":"x"}])"},
       "json: cannot decode string into Evaluation.run_count of type int32"},
  };
  for (const auto& [reply, want] : cases) {
    SCOPED_TRACE(want);
    testsupport::LangSmithStandIn langsmith;
    langsmith.set_reply("name_contains=", reply);
    auto info = langsmith::GetSessionInfo({.address = langsmith.url(), .retries = 0}, "exp",
                                          std::nullopt, std::chrono::system_clock::now());
    ASSERT_FALSE(info.has_value());
    std::string expected = want;
    if (const std::size_t at = expected.find("{url}"); at != std::string::npos) {
      expected.replace(at, 5, langsmith.url());
    }
    EXPECT_EQ(info.error().message(), expected);
  }
}

}  // namespace
