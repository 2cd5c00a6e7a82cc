/*
 * Puts a failed command's message on the line above a later error, which otherwise passes
 * unchanged.
 */
#include "service/on_failure.hpp"

#include <utility>

namespace service {

util::Error after_failed_command(const std::optional<util::Error>& failed_command,
                                 util::Error error) {
  if (!failed_command) return error;
  return util::Error(failed_command->message() + "\n" + error.message());
}

}  // namespace service
