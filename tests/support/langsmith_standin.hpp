#pragma once

#include <httplib.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/experiment_runs_pages.hpp"
#include "support/loopback_server.hpp"

namespace testsupport {

// A stand-in for LangSmith's sessions API on a loopback port, answering the
// queries the way the service does:
//   GET /api/v1/sessions?name=N              the sessions named exactly N
//   ...&reference_dataset=D                  only those of dataset D
//   ...&name_contains=S                      only those whose name holds S
//                                            anywhere, in any ASCII case
//   ...&sort_by=start_time[&sort_by_desc=true]  oldest (newest) first;
//                                            otherwise in the order added
//   ...&offset=O&limit=L                     the page from O, of L sessions
//                                            (default and at most 100)
//   ...&include_stats=true                   with each session's statistics,
//                                            which are left out otherwise
//   POST /api/v2/datasets/D/experiment-runs  dataset D's examples with the
//                                            runs of the experiments asked
//                                            for, in cursor pages (see
//                                            experiment_runs_pages.hpp)
// Every request is recorded.
class LangSmithStandIn {
 public:
  struct Session {
    std::string id;
    std::string name;
    std::string dataset = "d-1";
    // Start time in seconds after the stand-in was made (negative: before
    // it): a larger one is newer.
    int start = 0;
    // The session's statistics, members with a leading comma, as the API
    // types them (costs as decimal texts):
    // R"(,"run_count":10,"total_cost":"0.25","feedback_stats":{...})".
    std::string stats;
  };
  struct Request {
    std::string target;  // path and query as sent
    std::string api_key;
    std::string tenant;  // the X-Tenant-Id header ("" when not sent)
    std::string method = "GET";
    std::string body;
  };
  struct Reply {
    int status = 200;
    std::string body;
  };

  LangSmithStandIn();

  // "http://127.0.0.1:PORT": the endpoint.
  std::string url() const { return server_.url(); }

  void add(Session session);
  // The examples of `dataset` that the experiment-runs query pages through.
  void set_examples(const std::string& dataset, std::vector<DatasetExample> examples);
  // Requests whose target holds `part` get `reply` instead of sessions.
  void set_reply(const std::string& part, Reply reply);
  std::vector<Request> requests();

  // The session's object as the answers carry it, with or without its
  // statistics.
  std::string object(const Session& session, bool with_stats) const;

 private:
  void answer(const httplib::Request& req, httplib::Response& res);

  std::int64_t created_;  // Unix time

  LoopbackServer server_;
  std::mutex mu_;
  std::vector<Session> sessions_;
  std::vector<std::pair<std::string, std::vector<DatasetExample>>> examples_;
  std::vector<std::pair<std::string, Reply>> replies_;
  std::vector<Request> requests_;
};

}  // namespace testsupport
