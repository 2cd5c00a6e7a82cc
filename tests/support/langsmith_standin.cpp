/*
 * Answers session listings and experiment-runs queries from data the test has added. Both routes
 * lead to one handler, which records the request, looks for a reply set for its target, and only
 * then pages through a dataset's examples or filters, sorts and cuts the sessions. It holds the
 * mutex throughout, as the test's calls share the same lists. Session start times are offsets from
 * the moment of construction, so their order does not depend on the clock.
 */
#include "support/langsmith_standin.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "support/github_standin.hpp"

namespace testsupport {
namespace {

std::string lowered(std::string text) {
  // The cast matters because tolower() is undefined for negative values other than EOF, which
  // bytes beyond ASCII can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The start time as the service writes it: "2026-12-20T06:40:29.000000".
std::string start_time(std::int64_t unix_time) {
  const auto t = static_cast<std::time_t>(unix_time);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[40];
  // The time is in UTC, and the fraction is fixed text, since the input holds whole seconds.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000000", &tm);
  return buf;
}

}  // namespace

LangSmithStandIn::LangSmithStandIn() : created_(static_cast<std::int64_t>(std::time(nullptr))) {
  server_.server().Get("/api/v1/sessions", [this](const httplib::Request& req,
                                                  httplib::Response& res) { answer(req, res); });
  server_.server().Post(
      R"(/api/v2/datasets/([^/]+)/experiment-runs)",
      [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
  server_.start();
}

// The statistics bring their own leading comma, so they can be appended or dropped without
// touching the rest. No lock is taken here: answer() calls this while it holds the mutex.
std::string LangSmithStandIn::object(const Session& s, bool with_stats) const {
  return "{\"id\":" + json_quote(s.id) + ",\"name\":" + json_quote(s.name) +
         ",\"reference_dataset_id\":" + json_quote(s.dataset) +
         ",\"tenant_id\":\"t-1\",\"start_time\":\"" + start_time(created_ + s.start) + "\"" +
         (with_stats ? s.stats : "") + "}";
}

void LangSmithStandIn::add(Session session) {
  std::lock_guard lock(mu_);
  sessions_.push_back(std::move(session));
}

void LangSmithStandIn::set_examples(const std::string& dataset,
                                    std::vector<DatasetExample> examples) {
  std::lock_guard lock(mu_);
  // Entries are appended and the first one for a dataset answers, so a second call for the same
  // dataset does not replace the first.
  examples_.emplace_back(dataset, std::move(examples));
}

void LangSmithStandIn::set_reply(const std::string& part, Reply reply) {
  std::lock_guard lock(mu_);
  replies_.emplace_back(part, std::move(reply));
}

std::vector<LangSmithStandIn::Request> LangSmithStandIn::requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

void LangSmithStandIn::answer(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mu_);
  requests_.push_back({req.target, req.get_header_value("X-API-Key"),
                       req.get_header_value("X-Tenant-Id"), req.method, req.body});
  // The part is sought in the target as sent, path and query, for GET and POST alike. The first
  // match in the order added wins, so a narrow part must be set before a broader one.
  for (const auto& [part, reply] : replies_) {
    if (req.target.find(part) == std::string::npos) continue;
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
    return;
  }
  if (req.method == "POST") {
    const std::string dataset = req.matches[1].str();
    for (const auto& [id, examples] : examples_) {
      if (id != dataset) continue;
      const RunsPage page = experiment_runs_page(examples, req.body);
      res.status = page.status;
      // With its character set, as many servers write the type: the test
      // server then sends the page as it is. Compressed, at brotli's
      // highest level, the hundred pages of a large dataset cost seconds,
      // and minutes under QEMU.
      res.set_content(page.body, "application/json; charset=utf-8");
      return;
    }
    res.status = 404;
    res.set_content(R"({"detail":"Dataset not found"})", "application/json");
    return;
  }

  // Pointers into sessions_ avoid copying; they stay valid because the lock keeps add() out until
  // the answer is built.
  std::vector<const Session*> listed;
  for (const Session& s : sessions_) {
    // The filters combine: a session is listed only if it passes each one the query names.
    if (req.has_param("name") && s.name != req.get_param_value("name")) continue;
    if (req.has_param("reference_dataset") && s.dataset != req.get_param_value("reference_dataset"))
      continue;
    if (req.has_param("name_contains") &&
        lowered(s.name).find(lowered(req.get_param_value("name_contains"))) == std::string::npos)
      continue;
    listed.push_back(&s);
  }
  if (req.get_param_value("sort_by") == "start_time") {
    const bool newest_first = req.get_param_value("sort_by_desc") == "true";
    // The stable sort leaves sessions with equal start times in the order they were added, in
    // either direction.
    std::stable_sort(listed.begin(), listed.end(), [&](const Session* a, const Session* b) {
      return newest_first ? a->start > b->start : a->start < b->start;
    });
  }
  const std::size_t offset = req.has_param("offset")
                                 ? std::strtoul(req.get_param_value("offset").c_str(), nullptr, 10)
                                 : 0;
  std::size_t limit = req.has_param("limit")
                          ? std::strtoul(req.get_param_value("limit").c_str(), nullptr, 10)
                          : 100;
  // A limit of 500 is cut to 100, while 0 stays 0 and gives an empty page.
  limit = std::min<std::size_t>(limit, 100);

  std::string body = "[";
  // With 150 sessions, offset 100 and limit 100 list indexes 100 to 149; an offset past the end
  // gives an empty array.
  for (std::size_t i = offset; i < listed.size() && i < offset + limit; ++i) {
    if (i > offset) body += ",";
    body += object(*listed[i], req.get_param_value("include_stats") == "true");
  }
  body += "]";
  res.set_content(body, "application/json");
}

}  // namespace testsupport
