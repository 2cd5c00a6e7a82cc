#pragma once

namespace testsupport {

// The page's style block, from "<style>" to the line feed after "</style>".
inline constexpr const char* kPageStyle =
    "<style>\n"
    "\t#pqx-eval-root {\n"
    "\t\tfont-family: Roboto, \"Helvetica Neue\", Helvetica, Arial, sans-serif;\n"
    "\t\tcolor: #161616 /* n900 */\n"
    "\t}\n"
    "\t.key {\n"
    "\t\tfont-weight: bold;\n"
    "\t\t\n"
    "\t}\n"
    "</style>\n";

}  // namespace testsupport
