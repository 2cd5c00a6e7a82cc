#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace service {

struct FeedbackStat {
  std::int32_t N = 0;
  double Avg = 0;
  bool operator==(const FeedbackStat&) const = default;
};

// Feedback key -> stat, ordered by the keys' bytes.
using FeedbackStats = std::map<std::string, FeedbackStat>;

// One experiment session as the LangSmith service reports it.
struct Evaluation {
  std::string ID;
  std::string Name;
  std::string ReferenceDatasetID;
  std::string TenantID;
  std::int32_t TestRunNumber = 0;
  double TotalCost = 0;
  std::int32_t TotalTokens = 0;
  double LatencyP50 = 0;
  double LatencyP99 = 0;
  std::int32_t RunCount = 0;
  std::optional<service::FeedbackStats> FeedbackStats;  // absent != empty

  bool operator==(const Evaluation&) const = default;
};

// Decodes a JSON array of session objects (top-level null gives an empty
// list) by the reader's decoding rules.
util::Result<std::vector<Evaluation>> decodeEvaluations(std::string_view json_text);

// The record's compact JSON text: the eleven keys in field order.
util::Result<std::string> convertEvalToJSON(Evaluation evaluation);

}  // namespace service
