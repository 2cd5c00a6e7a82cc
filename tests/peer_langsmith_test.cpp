// The real LangSmith SDK (npm `langsmith`) as the evaluation command:
// configured only by the environment quorvane hands its child, it records
// experiments at a loopback LangSmith stand-in, which then answers
// quorvane's lookups with what the SDK recorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "support/experiment_runs_pages.hpp"
#include "support/github_standin.hpp"
#include "support/loopback_server.hpp"
#include "support/peer_process.hpp"
#include "support/run_binary.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::TempDir;

constexpr char kKey[] = "lsv2_sdk_key";
// The first experiment's id; the next ones count up from it.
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
std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether the service invites the SDK to compress its run uploads (the
// instance flag gzip_body_enabled of GET /info).
enum class Compression { none, gzip };

// Keeps the experiments, their root runs and the feedback on them as the
// SDK sends them, and reports each experiment as a session record, its
// statistics typed as the API describes them (costs as decimal texts) and
// sent only when asked for (include_stats=true). The
// SDK creates an experiment with POST /sessions and sends its runs through
// POST /runs/multipart: one multipart/form-data body (streamed, chunked,
// gzip-compressed when /info allows it) whose parts are named
//   post.<run id>              the run, JSON, without the fields below
//   patch.<run id>             an update of a run sent earlier
//   post.<run id>.<field>      one of inputs, outputs, events, extra,
//   patch.<run id>.<field>     error, serialized, as JSON of its own
// each with the content type "application/json; length=<bytes>". Feedback
// comes one at a time, as JSON, through POST /feedback. The sessions are
// listed as the service lists them, for the SDK (GET /sessions) and for
// quorvane (GET /api/v1/sessions). quorvane's experiment-runs query (POST
// /api/v2/datasets/<dataset>/experiment-runs) is answered from the same
// record: each root run under the example its reference_example_id names,
// with the feedback on it and its error.
class LangSmithStandIn {
 public:
  explicit LangSmithStandIn(Compression compression = Compression::none) {
    auto& s = server_.server();
    s.Post("/sessions", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      note(req);
      const auto body = json::parse(req.body);
      if (!body) {
        res.status = 400;
        return;
      }
      Experiment e;
      e.id = experiment_id(experiments_.size());
      e.name = text(member(*body, "name"));
      e.dataset = text(member(*body, "reference_dataset_id"));
      e.start = std::chrono::system_clock::now();
      experiments_.push_back(e);
      res.set_content(session(experiments_.back(), true), "application/json");
    });
    s.Patch(R"(/sessions/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      note(req);
      res.status = 404;
      for (const auto& e : experiments_) {
        if (e.id != req.matches[1].str()) continue;
        res.status = 200;
        res.set_content(session(e, true), "application/json");
      }
    });
    const auto sessions = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      note(req);
      res.set_content(listing(req), "application/json");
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
    const std::string info =
        std::string(
            R"({"version":"0.10.0","batch_ingest_config":{"use_multipart_endpoint":true})") +
        (compression == Compression::gzip ? R"(,"instance_flags":{"gzip_body_enabled":true})"
                                          : "") +
        "}";
    s.Get("/info", [this, info](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      note(req);
      res.set_content(info, "application/json");
    });
    // cpp-httplib undoes a gzip Content-Encoding and takes the body apart
    // into req.files; a body it cannot take apart is answered 400 (noted
    // by the error handler). Any other encoding it passes on as it came.
    s.Post("/runs/multipart", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      note(req);
      const std::string encoding = req.get_header_value("Content-Encoding");
      encodings_.push_back(encoding);
      if (!encoding.empty() && encoding != "gzip") {
        unknown_.push_back("POST /runs/multipart with Content-Encoding " + encoding);
      }
      if (req.files.empty()) {
        unknown_.push_back("POST /runs/multipart without parts: " +
                           req.get_header_value("Content-Type"));
      }
      for (const auto& [name, part] : req.files) take_part(part);
      res.status = 202;
      res.set_content("{}", "application/json");
    });
    // A feedback has a numeric score or a label (its value).
    s.Post("/feedback", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      note(req);
      const auto body = json::parse(req.body);
      const json::Value* score = body ? member(*body, "score") : nullptr;
      const json::Value* value = body ? member(*body, "value") : nullptr;
      Feedback f{text(member(*body, "run_id")), text(member(*body, "key"))};
      if (score != nullptr && score->is_number()) {
        f.score = std::get<double>(score->v);
      } else if (value != nullptr && value->is_string()) {
        f.label = std::get<std::string>(value->v);
      } else {
        unknown_.push_back("POST /feedback without a numeric score or a label: " + req.body);
        res.status = 400;
        return;
      }
      feedback_.push_back(std::move(f));
      res.set_content("{}", "application/json");
    });
    s.Post(R"(/api/v2/datasets/([^/]+)/experiment-runs)", [this](const httplib::Request& req,
                                                                 httplib::Response& res) {
      std::lock_guard lock(mu_);
      note(req);
      queries_.push_back(req.body);
      const auto page = testsupport::experiment_runs_page(examples(req.matches[1]), req.body);
      res.status = page.status;
      res.set_content(page.body, "application/json");
    });
    // The handlers above answer 2xx only: anything else is a request the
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
  // The body of each experiment-runs query.
  std::vector<std::string> queries() {
    std::lock_guard lock(mu_);
    return queries_;
  }
  // The Content-Encoding of each POST /runs/multipart ("" for none).
  std::vector<std::string> multipart_encodings() {
    std::lock_guard lock(mu_);
    return encodings_;
  }

 private:
  struct Experiment {
    std::string id, name, dataset;
    std::chrono::system_clock::time_point start;  // when it was created
    std::set<std::string> root_runs;
  };
  struct Feedback {
    std::string run_id, key;
    std::optional<double> score = {};
    std::string label = {};  // when there is no score
  };
  // A root run as its parts described it.
  struct RootRun {
    std::string id, experiment, example;
  };

  static std::string experiment_id(std::size_t index) {
    char id[40];
    std::snprintf(id, sizeof id, "11111111-1111-4111-8111-%012llu",
                  111111111111ULL + static_cast<unsigned long long>(index));
    return id;
  }

  void note(const httplib::Request& req) {
    keys_.push_back(req.method + " " + req.path + " " + req.get_header_value("X-API-Key"));
  }

  // One part of a POST /runs/multipart. A run posted into an experiment
  // (by its session_name or session_id) without a parent is one of the
  // experiment's root runs; every other part is checked for its form only.
  void take_part(const httplib::MultipartFormData& part) {
    static const std::set<std::string, std::less<>> fields = {"inputs", "outputs", "events",
                                                              "extra",  "error",   "serialized"};
    constexpr auto npos = std::string::npos;
    const std::string& name = part.name;
    const auto refuse = [&](const std::string& why) {
      unknown_.push_back("POST /runs/multipart part " + name + ": " + why);
    };
    const std::size_t first = name.find('.');
    const std::size_t second = first == npos ? npos : name.find('.', first + 1);
    const std::string kind = name.substr(0, first);
    const std::string run_id =
        first == npos ? "" : name.substr(first + 1, second == npos ? npos : second - first - 1);
    const std::string field = second == npos ? "" : name.substr(second + 1);
    if ((kind != "post" && kind != "patch") || run_id.empty() ||
        (second != npos && !fields.contains(field))) {
      return refuse("not a run or a run's field");
    }
    const std::string& type = part.content_type;
    if (!type.starts_with("application/json")) return refuse("content type " + type);
    if (const std::size_t at = type.find("length="); at != npos) {
      if (type.substr(at + 7) != std::to_string(part.content.size())) {
        return refuse("content type " + type + " for " + std::to_string(part.content.size()) +
                      " bytes");
      }
    }
    const auto body = json::parse(part.content);
    if (!body) return refuse("not JSON: " + part.content);
    if (field == "error" && body->is_string()) error_[run_id] = std::get<std::string>(body->v);
    if (kind != "post" || second != npos) return;
    if (text(member(*body, "id")) != run_id) return refuse("the run's id differs");
    const json::Value* parent = member(*body, "parent_run_id");
    if (parent != nullptr && !parent->is_null()) return;
    const std::string session_name = text(member(*body, "session_name"));
    const std::string session_id = text(member(*body, "session_id"));
    for (Experiment& e : experiments_) {
      if (e.name != session_name && e.id != session_id) continue;
      e.root_runs.insert(run_id);
      root_runs_.push_back({run_id, e.id, text(member(*body, "reference_example_id"))});
    }
  }

  // The members of a feedback_stats object for the feedback on the runs
  // that `of` takes: per key its count, the average of its scores and the
  // counts of its labels (a key given as labels has no average).
  template <class Of>
  std::string feedback_stats(const Of& of) const {
    struct Stat {
      int n = 0;
      double sum = 0;
      int scores = 0;
      std::map<std::string, int> labels;
    };
    std::map<std::string, Stat> stats;
    for (const Feedback& f : feedback_) {
      if (!of(f.run_id)) continue;
      Stat& stat = stats[f.key];
      ++stat.n;
      if (f.score) {
        stat.sum += *f.score;
        ++stat.scores;
      } else {
        ++stat.labels[f.label];
      }
    }
    std::string feedback;
    for (const auto& [key, stat] : stats) {
      char avg[32] = "null";
      if (stat.scores > 0) std::snprintf(avg, sizeof avg, "%.17g", stat.sum / stat.scores);
      std::string values;
      for (const auto& [label, count] : stat.labels) {
        values += (values.empty() ? "" : ",") + testsupport::json_quote(label) + ":" +
                  std::to_string(count);
      }
      feedback += (feedback.empty() ? "" : ",") + testsupport::json_quote(key) +
                  ":{\"n\":" + std::to_string(stat.n) + ",\"avg\":" + avg + ",\"values\":{" +
                  values + "}}";
    }
    return feedback;
  }

  // The examples of `dataset` as the experiments' root runs name them, in
  // the order first named, each run with the feedback on it.
  std::vector<testsupport::DatasetExample> examples(const std::string& dataset) const {
    std::vector<testsupport::DatasetExample> out;
    for (const RootRun& run : root_runs_) {
      const auto e = std::find_if(experiments_.begin(), experiments_.end(),
                                  [&](const Experiment& x) { return x.id == run.experiment; });
      if (run.example.empty() || e == experiments_.end() || e->dataset != dataset) continue;
      auto example =
          std::find_if(out.begin(), out.end(), [&](const auto& x) { return x.id == run.example; });
      if (example == out.end()) example = out.insert(out.end(), {run.example, "", {}});
      const std::string figures =
          feedback_stats([&](const std::string& run_id) { return run_id == run.id; });
      const auto error = error_.find(run.id);
      example->runs.push_back(
          {run.experiment, figures, error == error_.end() ? "" : error->second});
    }
    return out;
  }

  // The sessions a listing asks for, filtered, ordered and paged as the
  // service does it:
  //   name=N                      the sessions named exactly N
  //   reference_dataset=D         those of dataset D
  //   name_contains=S             those whose name holds S anywhere, in any
  //                               ASCII case
  //   sort_by=start_time          oldest first; newest first with
  //                               sort_by_desc=true (else in the order made)
  //   offset=O, limit=L           the page from O, of L sessions (default
  //                               and at most 100)
  //   include_stats=true          with the sessions' statistics
  // Any other parameter is noted as unknown.
  std::string listing(const httplib::Request& req) {
    static const std::set<std::string, std::less<>> known = {
        "name",  "reference_dataset", "name_contains", "sort_by", "sort_by_desc", "offset",
        "limit", "include_stats"};
    for (const auto& [param, value] : req.params) {
      if (!known.contains(param)) unknown_.push_back("GET " + req.path + " with " + param);
    }
    std::vector<const Experiment*> listed;
    for (const Experiment& e : experiments_) {
      if (req.has_param("name") && e.name != req.get_param_value("name")) continue;
      if (req.has_param("reference_dataset") &&
          e.dataset != req.get_param_value("reference_dataset"))
        continue;
      if (req.has_param("name_contains") &&
          lowered(e.name).find(lowered(req.get_param_value("name_contains"))) == std::string::npos)
        continue;
      listed.push_back(&e);
    }
    if (req.has_param("sort_by")) {
      const std::string desc = req.get_param_value("sort_by_desc");
      if (req.get_param_value("sort_by") != "start_time" ||
          (!desc.empty() && desc != "true" && desc != "false")) {
        unknown_.push_back("GET " + req.path + " sorted by " + req.get_param_value("sort_by"));
      } else if (desc == "true") {
        // Made oldest first, the experiments are already in start time order.
        std::reverse(listed.begin(), listed.end());
      }
    }
    const std::size_t offset =
        req.has_param("offset") ? std::strtoul(req.get_param_value("offset").c_str(), nullptr, 10)
                                : 0;
    const std::size_t limit = std::min<std::size_t>(
        req.has_param("limit") ? std::strtoul(req.get_param_value("limit").c_str(), nullptr, 10)
                               : 100,
        100);
    const bool stats = req.get_param_value("include_stats") == "true";
    std::string out = "[";
    for (std::size_t i = offset; i < listed.size() && i < offset + limit; ++i) {
      out += (i > offset ? "," : "") + session(*listed[i], stats);
    }
    return out + "]";
  }

  // The experiment's session record; with its statistics, run_count the
  // number of its root runs and feedback_stats those of the feedback on
  // them (a key given as labels has counts per label and no average). The
  // target makes no model calls, so tokens and costs are 0; latencies the
  // stand-in does not compute, as the service has not yet right after the
  // runs.
  std::string session(const Experiment& e, bool with_stats) const {
    const std::string feedback =
        feedback_stats([&](const std::string& run_id) { return e.root_runs.contains(run_id); });
    const std::time_t seconds = std::chrono::system_clock::to_time_t(e.start);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(e.start.time_since_epoch()) %
        std::chrono::seconds(1);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char start[40];
    std::strftime(start, sizeof start, "%Y-%m-%dT%H:%M:%S", &tm);
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros.count()));
    std::string out = "{\"id\":\"" + e.id + "\",\"name\":" + testsupport::json_quote(e.name) +
                      ",\"tenant_id\":\"" + kTenantId + "\",\"reference_dataset_id\":" +
                      (e.dataset.empty() ? "null" : testsupport::json_quote(e.dataset)) +
                      ",\"start_time\":\"" + start + fraction + "\"";
    if (with_stats) {
      out += ",\"run_count\":" + std::to_string(e.root_runs.size()) +
             ",\"total_tokens\":0,\"prompt_tokens\":0,\"completion_tokens\":0,"
             "\"total_cost\":\"0\",\"prompt_cost\":\"0\",\"completion_cost\":\"0\","
             "\"latency_p50\":null,\"latency_p99\":null,\"feedback_stats\":{" +
             feedback + "}";
    }
    return out + "}";
  }

  testsupport::LoopbackServer server_;
  std::mutex mu_;
  std::vector<Experiment> experiments_;  // in the order created: oldest first
  std::vector<Feedback> feedback_;
  std::vector<RootRun> root_runs_;            // in the order posted
  std::map<std::string, std::string> error_;  // run id -> its error part
  std::vector<std::string> keys_, unknown_, encodings_, queries_;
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

// quorvane running the SDK's evaluation (record-experiment.mjs with
// `script_args`) at the stand-in, with `flags` before the command and `env`
// added to the little environment it gets; bounded in time.
testsupport::Outcome evaluate(const LangSmithStandIn& langsmith, const TempDir& results,
                              const std::vector<std::string>& flags,
                              const std::vector<std::string>& script_args,
                              const std::map<std::string, std::string>& env) {
  testsupport::Invocation inv;
  inv.program = "/usr/bin/timeout";
  inv.args = {"120", testsupport::binary_path(), "--result-location", results.path()};
  inv.args.insert(inv.args.end(), flags.begin(), flags.end());
  inv.args.push_back("node");
  inv.args.push_back(testsupport::peers_dir() + "/record-experiment.mjs");
  inv.args.insert(inv.args.end(), script_args.begin(), script_args.end());
  inv.cwd = results.path();
  inv.env = {{"PATH", node_dir() + ":/usr/bin:/bin"},
             {"HOME", results.path()},
             {"LANGCHAIN_ENDPOINT", langsmith.url()},
             {"LANGCHAIN_API_KEY", kKey}};
  for (const auto& [name, value] : env) inv.env[name] = value;
  return testsupport::run(inv);
}

// The experiment name that the SDK printed it recorded ("recorded
// experiment NAME"), or "".
std::string recorded_name(const std::string& out) {
  constexpr std::string_view kLine = "recorded experiment ";
  const std::size_t at = out.find(kLine);
  if (at == std::string::npos) return "";
  const std::size_t from = at + kLine.size();
  return out.substr(from, out.find('\n', from) - from);
}

// The evaluation as a user writes it: evaluate() with the experiment's name
// as its prefix records it under that name with a suffix, and no session
// has the name itself; quorvane finds the recorded one and reports it.
TEST(PeerLangSmith, SdkRecordsTheExperimentThatQuorvaneReports) {
  if (const auto problem = testsupport::node_peers_problem(); !problem.empty()) {
    if (testsupport::node_peers_skipped()) GTEST_SKIP() << problem;
    FAIL() << problem << " (scripts/setup installs the test peers)";
  }
  LangSmithStandIn langsmith;
  TempDir results;
  const auto outcome = evaluate(langsmith, results, {}, {},
                                {{"TORVIN_PIPELINE_ID", "p"}, {"TORVIN_WORKFLOW_ID", "w"}});
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_EQ(outcome.err, "");
  const std::string recorded = recorded_name(outcome.out);
  EXPECT_THAT(recorded, ::testing::MatchesRegex(std::string(kDerivedName) + "-[0-9a-f]{8}"));
  EXPECT_THAT(outcome.out,
              HasSubstr(std::string(R"("msg":"experiment found by its recorded name","name":")") +
                        kDerivedName + R"(","recorded_name":")" + recorded + "\"}"));
  // The stand-in, like the service right after the runs, has no latencies.
  EXPECT_THAT(outcome.out, HasSubstr(R"("figures":"latency_p50, latency_p99"})"));
  EXPECT_EQ(langsmith.unknown(), std::vector<std::string>{});
  // The runs came uncompressed, as /info did not offer compression.
  const auto encodings = langsmith.multipart_encodings();
  EXPECT_FALSE(encodings.empty());
  for (const auto& e : encodings) EXPECT_EQ(e, "");

  // Every request the SDK and quorvane sent carried the key (the SDK's
  // /info probe aside), and quorvane's two lookups came last.
  const auto seen = langsmith.keys_seen();
  ASSERT_GE(seen.size(), 2u);
  for (const auto& s : seen) {
    if (s.starts_with("GET /info ")) continue;
    EXPECT_TRUE(s.ends_with(std::string(" ") + kKey)) << s;
  }
  EXPECT_EQ(seen[seen.size() - 2], std::string("GET /api/v1/sessions ") + kKey);
  EXPECT_EQ(seen.back(), std::string("GET /api/v1/sessions ") + kKey);

  const std::string page = testsupport::read_file(results.file("summary.html"));
  auto entry = [](const std::string& key, const std::string& value) {
    return "<li class=\"entry\" id=\"" + key + "\"><span class=\"key\"><strong>" + key +
           ":</strong></span> " + value + "</li>";
  };
  EXPECT_THAT(page, HasSubstr(std::string("<title>Langsmith Experiment Results: ") + kDerivedName));
  EXPECT_THAT(page, HasSubstr(entry("name", recorded)));
  EXPECT_THAT(page, HasSubstr(entry("id", kSessionId)));
  EXPECT_THAT(page, HasSubstr(entry("run_count", "2")));
  EXPECT_THAT(page, HasSubstr(entry("total_cost", "0")));
  EXPECT_THAT(page, HasSubstr("id=\"correctness\""));
  EXPECT_THAT(page, HasSubstr(entry("avg", "1")));
  EXPECT_THAT(page, HasSubstr(entry("n", "2")));
  EXPECT_THAT(page, HasSubstr("id=\"verdict\""));
}

// A main-branch job records its evaluation under exactly main-1001 (the
// experiment created first); a pull request's job, whose target answers
// better, records pr-1002 with the SDK's suffix, is compared with main-1001
// through QUORVANE_BASELINE_PREFIX and gated on it, its labels too. /info
// offers compression this time, so the SDK gzips its runs.
TEST(PeerLangSmith, PullRequestRunIsComparedWithTheMainRun) {
  if (const auto problem = testsupport::node_peers_problem(); !problem.empty()) {
    if (testsupport::node_peers_skipped()) GTEST_SKIP() << problem;
    FAIL() << problem << " (scripts/setup installs the test peers)";
  }
  LangSmithStandIn langsmith(Compression::gzip);
  TempDir main_results, pr_results;
  const auto main_run =
      evaluate(langsmith, main_results, {"--langsmith-experiment-name", "main-1001"}, {"3+3"},
               {{"RECORD_EXACT_NAME", "1"}});
  ASSERT_EQ(main_run.status, 0) << main_run.out << main_run.err;
  EXPECT_EQ(main_run.err, "");
  EXPECT_THAT(main_run.out, HasSubstr("recorded experiment main-1001\n"));
  EXPECT_THAT(main_run.out, Not(HasSubstr("recorded name")));
  const auto pr_run =
      evaluate(langsmith, pr_results, {"--langsmith-experiment-name", "pr-1002"}, {},
               {{"QUORVANE_BASELINE_PREFIX", "main-"},
                {"QUORVANE_GATES",
                 "feedback.correctness >= baseline - 0.1; run_count >= baseline; "
                 "feedback.verdict[\"right\"] > baseline"}});
  ASSERT_EQ(pr_run.status, 0) << pr_run.out << pr_run.err;
  EXPECT_EQ(pr_run.err, "");
  const std::string pr_name = recorded_name(pr_run.out);
  EXPECT_THAT(pr_name, ::testing::MatchesRegex("pr-1002-[0-9a-f]{8}"));
  EXPECT_THAT(pr_run.out, HasSubstr(R"("msg":"gates held","count":"3"})"));
  EXPECT_THAT(pr_run.out,
              HasSubstr(R"("msg":"per-example comparison","examples":"2","pages":"1"})"));
  EXPECT_EQ(langsmith.unknown(), std::vector<std::string>{});
  const auto encodings = langsmith.multipart_encodings();
  EXPECT_FALSE(encodings.empty());
  for (const auto& e : encodings) EXPECT_EQ(e, "gzip");

  // The pull request's own lookups (its name, then its recorded name),
  // the baseline's, then the examples of both experiments.
  const auto seen = langsmith.keys_seen();
  ASSERT_GE(seen.size(), 4u);
  for (std::size_t i = seen.size() - 4; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i], std::string("GET /api/v1/sessions ") + kKey);
  }
  EXPECT_EQ(seen.back(),
            "POST /api/v2/datasets/0b3c1c4e-0000-4000-8000-000000000001/"
            "experiment-runs " +
                std::string(kKey));

  // The comparison names main-1001 as the baseline and holds both runs'
  // figures as the SDK sent them: main-1001 got one of two answers right.
  const std::string page = testsupport::read_file(pr_results.file("summary.html"));
  const std::string main_id = kSessionId;
  const std::string pr_id = "11111111-1111-4111-8111-111111111112";
  EXPECT_EQ(langsmith.queries(),
            std::vector<std::string>{
                R"({"experiment_ids":[")" + pr_id + R"(",")" + main_id +
                R"("],"selects":["ID","REFERENCE_EXAMPLE_ID","PROJECT_ID","FEEDBACK_STATS",)"
                R"("ERROR"],"page_size":100})"});
  const std::string compare = langsmith.url() + "/o/" + kTenantId +
                              "/datasets/0b3c1c4e-0000-4000-8000-000000000001/compare";
  const std::string both = compare + "?selectedSessions=" + pr_id + "%2C" + main_id;
  EXPECT_THAT(page, HasSubstr("<title>Langsmith Experiment Results: pr-1002"));
  // The verdict first, the table and the links under it, then the record.
  EXPECT_THAT(
      page,
      HasSubstr(
          "<body>\n"
          "<h1>\xe2\x9c\x85 3 gates held \xc2\xb7 feedback.correctness 1.000 (+0.500 vs "
          "main-1001) \xc2\xb7 1 key with no clear change \xc2\xb7 pr-1002</h1>\n"
          "<table class=\"comparison\">\n"
          "<tr><th></th><th align=\"left\">metric</th><th align=\"right\">this run</th><th "
          "align=\"right\">baseline</th><th align=\"right\">change</th><th "
          "align=\"left\">gate</th></tr>\n"
          "<tr><td class=\"held\">\xe2\x9c\x85</td><td>feedback.correctness (n=2)</td><td "
          "align=\"right\">1.000</td><td align=\"right\">0.500</td><td align=\"right\">+0.500 "
          "(+100.0 %)</td><td>&gt;= baseline - 0.1</td></tr>\n"
          "<tr><td class=\"held\">\xe2\x9c\x85</td><td>run_count</td><td "
          "align=\"right\">2</td><td align=\"right\">2</td><td align=\"right\">0 (0.0 "
          "%)</td><td>&gt;= baseline</td></tr>\n"
          "<tr><td class=\"held\">\xe2\x9c\x85</td><td>feedback.verdict[&#34;right&#34;]</td><td "
          "align=\"right\">1.000</td><td align=\"right\">0.500</td><td align=\"right\">+0.500 "
          "(+100.0 %)</td><td>&gt; baseline</td></tr>\n"
          // The labelling evaluator's key: how each label's share moved.
          "<tr class=\"feedback\"><td></td><td>feedback.verdict (n=2)</td><td "
          "align=\"right\">\xe2\x80\x93</td><td align=\"right\">\xe2\x80\x93</td><td "
          "align=\"right\">right 50 % \xe2\x86\x92 100 %, wrong 50 % \xe2\x86\x92 0 "
          "%</td><td></td></tr>\n"
          // The stand-in, like the service right after the runs, has no
          // latencies.
          "<tr><td></td><td>latency_p50</td><td align=\"right\">\xe2\x80\x93</td><td "
          "align=\"right\">\xe2\x80\x93</td><td align=\"right\">\xe2\x80\x93</td><td></td></tr>\n"
          "<tr><td></td><td>latency_p99</td><td align=\"right\">\xe2\x80\x93</td><td "
          "align=\"right\">\xe2\x80\x93</td><td align=\"right\">\xe2\x80\x93</td><td></td></tr>\n"
          "</table>\n"
          "<p>unchanged: total_tokens, total_cost</p>\n"
          // Example by example, as the SDK recorded the runs and their
          // feedback: 3+3 (the second example) got better.
          "<h2>Per example</h2>\n<ul>\n"
          "\t<li class=\"entry\" id=\"examples\"><span class=\"key\"><strong>examples:</strong>"
          "</span> 2 in this run, 2 in the baseline; 0 new, 0 dropped</li>\n"
          "\t<li class=\"entry\" id=\"paired-1\"><span class=\"key\"><strong>"
          "feedback.correctness:</strong></span> no clear change: 2 paired examples, 0 worse, 1 "
          "better, 1 equal; mean change +0.500 (no interval under 10 pairs); sign test p = 1 for "
          "worse</li>\n"
          // The labelling evaluator's labels, whose shares are lower or higher.
          "\t<li class=\"entry\" id=\"paired-2\"><span class=\"key\"><strong>"
          "feedback.verdict[&#34;right&#34;]:</strong></span> no clear change: 2 paired examples, "
          "0 lower, 1 higher, 1 equal; mean change +0.500 (no interval under 10 pairs); sign test "
          "p = 1 for lower</li>\n"
          "\t<li class=\"entry\" id=\"paired-3\"><span class=\"key\"><strong>"
          "feedback.verdict[&#34;wrong&#34;]:</strong></span> no clear change: 2 paired examples, "
          "1 lower, 0 higher, 1 equal; mean change \xe2\x88\x92"
          "0.500 (no interval under 10 pairs); sign test p = 0.5 for lower</li>\n</ul>\n"
          "<h3>Examples that got better</h3>\n<ul>\n"
          "\t<li class=\"entry\" id=\"better-1\"><span class=\"key\"><strong>"
          "feedback.correctness:</strong></span>\n\t\t<ul>\n"
          "\t\t\t<li>0b3c1c4e-0000-4000-8000-000000000011: 0.000 \xe2\x86\x92 1.000</li>\n"
          "\t\t</ul></li>\n</ul>\n<!-- end of the example lists -->\n"
          "<p><a href=\"" +
          compare + "?selectedSessions=" + pr_id +
          "\" target=\"_blank\">Experiment</a> \xc2\xb7 <a href=\"" + both +
          "\" target=\"_blank\">Comparison with main-1001</a> \xc2\xb7 summary.html among the CI "
          "job&#39;s artifacts</p>\n"
          "<details>\n<summary>All figures</summary>\n<div id=\"pqx-eval-root\">\n"));
}

}  // namespace
