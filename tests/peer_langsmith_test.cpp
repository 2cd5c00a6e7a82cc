// The real LangSmith SDK (npm `langsmith`) as the evaluation command:
// configured only by the environment quorvane hands its child, it records
// an experiment at a loopback LangSmith stand-in, which then answers
// quorvane's lookup with what the SDK recorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "support/loopback_server.hpp"
#include "support/peer_process.hpp"
#include "support/run_binary.hpp"

namespace {

using ::testing::HasSubstr;
using testsupport::TempDir;

constexpr char kKey[] = "lsv2_sdk_key";
constexpr char kSessionId[] = "11111111-1111-4111-8111-111111111111";
constexpr char kTenantId[] = "22222222-2222-4222-8222-222222222222";
// md5("p_w"): the experiment name quorvane derives from the CI ids.
constexpr char kDerivedName[] = "e0d24eb096dc4fc7b9af96d65ace3d31";

const json::Value* member(const json::Value& v, const char* key) {
  return v.is_object() ? json::find_member(std::get<json::Object>(v.v), key) : nullptr;
}
std::string text(const json::Value* v) {
  return v != nullptr && v->is_string() ? std::get<std::string>(v->v) : "";
}

// Keeps the experiment, its root runs and its feedback as the SDK sends
// them, and reports the experiment as a session record.
class LangSmithStandIn {
 public:
  LangSmithStandIn() {
    auto& s = server_.server();
    s.Post("/sessions", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      note(req);
      const auto body = json::parse(req.body);
      if (body) {
        name_ = text(member(*body, "name"));
        dataset_ = text(member(*body, "reference_dataset_id"));
      }
      res.set_content(std::string(R"({"id":")") + kSessionId + R"(","name":")" + name_ +
                          R"(","tenant_id":")" + kTenantId + R"(","reference_dataset_id":")" +
                          dataset_ + R"("})",
                      "application/json");
    });
    s.Patch(R"(/sessions/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      note(req);
      res.set_content("{}", "application/json");
    });
    const auto sessions = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      note(req);
      res.set_content(req.has_param("name") && req.get_param_value("name") != name_
                          ? "[]"
                          : "[" + session() + "]",
                      "application/json");
    };
    s.Get("/sessions", sessions);
    s.Get("/api/v1/sessions", sessions);
    s.Get(R"(/datasets/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      note(req);
      res.set_content(R"({"id":")" + req.matches[1].str() +
                          R"(","name":"arithmetic","tenant_id":")" + kTenantId + R"("})",
                      "application/json");
    });
    s.Get("/info", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      note(req);
      res.set_content(R"({"version":"0.10.0"})", "application/json");
    });
    s.Post("/runs/batch", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      note(req);
      const auto body = json::parse(req.body);
      const json::Value* posts = body ? member(*body, "post") : nullptr;
      if (posts != nullptr && posts->is_array()) {
        for (const auto& run : std::get<json::Array>(posts->v)) {
          if (text(member(run, "session_name")) == name_ &&
              member(run, "parent_run_id") == nullptr) {
            ++root_runs_;
          }
        }
      }
      res.set_content("{}", "application/json");
    });
    s.Post("/feedback", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      note(req);
      const auto body = json::parse(req.body);
      const json::Value* score = body ? member(*body, "score") : nullptr;
      if (score != nullptr && score->is_number()) {
        auto& [n, sum] = feedback_[text(member(*body, "key"))];
        ++n;
        sum += std::get<double>(score->v);
      }
      res.set_content("{}", "application/json");
    });
    // The handlers above answer 200 only: anything else is a request the
    // stand-in does not know.
    s.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      unknown_.push_back(req.method + " " + req.path + " " + std::to_string(res.status));
    });
    server_.start();
  }

  std::string url() const { return server_.url(); }
  std::vector<std::string> keys_seen() {
    std::lock_guard lock(mu_);
    return keys_;
  }
  std::vector<std::string> unknown() {
    std::lock_guard lock(mu_);
    return unknown_;
  }

 private:
  void note(const httplib::Request& req) {
    keys_.push_back(req.method + " " + req.path + " " + req.get_header_value("X-API-Key"));
  }
  std::string session() const {
    std::string stats;
    for (const auto& [key, entry] : feedback_) {
      char avg[32];
      std::snprintf(avg, sizeof avg, "%.17g", entry.second / entry.first);
      stats += (stats.empty() ? "" : ",") +
               ("\"" + key + "\":{\"n\":" + std::to_string(entry.first) + ",\"avg\":" + avg + "}");
    }
    return std::string(R"({"id":")") + kSessionId + R"(","name":")" + name_ + R"(","tenant_id":")" +
           kTenantId + R"(","reference_dataset_id":")" + dataset_ + R"(","run_count":)" +
           std::to_string(root_runs_) + R"(,"feedback_stats":{)" + stats + "}}";
  }

  testsupport::LoopbackServer server_;
  std::mutex mu_;
  std::string name_, dataset_;
  int root_runs_ = 0;
  std::map<std::string, std::pair<int, double>> feedback_;
  std::vector<std::string> keys_, unknown_;
};

// The directory holding `node`, for the child's PATH.
std::string node_dir() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    const std::string dir = dirs.substr(start, colon - start);
    if (!dir.empty() && ::access((dir + "/node").c_str(), X_OK) == 0) return dir;
    start = colon + 1;
  }
  return "";
}

TEST(PeerLangSmith, SdkRecordsTheExperimentThatQuorvaneReports) {
  if (const auto problem = testsupport::node_peers_problem(); !problem.empty()) {
    if (testsupport::node_peers_skipped()) GTEST_SKIP() << problem;
    FAIL() << problem << " (scripts/setup installs the test peers)";
  }
  LangSmithStandIn langsmith;
  TempDir results;
  testsupport::Invocation inv;
  inv.program = "/usr/bin/timeout";
  inv.args = {"120",
              testsupport::binary_path(),
              "--result-location",
              results.path(),
              "node",
              testsupport::peers_dir() + "/record-experiment.mjs"};
  inv.cwd = results.path();
  inv.env = {{"PATH", node_dir() + ":/usr/bin:/bin"},
             {"HOME", results.path()},
             {"LANGCHAIN_ENDPOINT", langsmith.url()},
             {"LANGCHAIN_API_KEY", kKey},
             {"TORVIN_PIPELINE_ID", "p"},
             {"TORVIN_WORKFLOW_ID", "w"}};
  const auto outcome = testsupport::run(inv);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_THAT(outcome.out, HasSubstr(std::string("recorded experiment ") + kDerivedName));
  EXPECT_EQ(langsmith.unknown(), std::vector<std::string>{});

  // Every request the SDK and quorvane sent carried the key (the SDK's
  // /info probe aside), and quorvane's lookup came last.
  const auto seen = langsmith.keys_seen();
  ASSERT_FALSE(seen.empty());
  for (const auto& s : seen) {
    if (s.starts_with("GET /info ")) continue;
    EXPECT_TRUE(s.ends_with(std::string(" ") + kKey)) << s;
  }
  EXPECT_EQ(seen.back(), std::string("GET /api/v1/sessions ") + kKey);

  const std::string page = testsupport::read_file(results.file("summary.html"));
  auto entry = [](const std::string& key, const std::string& value) {
    return "<li class=\"entry\" id=\"" + key + "\"><span class=\"key\"><strong>" + key +
           ":</strong></span> " + value + "</li>";
  };
  EXPECT_THAT(page, HasSubstr(std::string("<title>Langsmith Experiment Results: ") + kDerivedName));
  EXPECT_THAT(page, HasSubstr(entry("id", kSessionId)));
  EXPECT_THAT(page, HasSubstr(entry("run_count", "2")));
  EXPECT_THAT(page, HasSubstr("id=\"correctness\""));
  EXPECT_THAT(page, HasSubstr(entry("avg", "1")));
  EXPECT_THAT(page, HasSubstr(entry("n", "2")));
}

}  // namespace
