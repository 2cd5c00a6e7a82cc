"""Which environment variables the code reads, found by scanning src/.

All environment access goes through src/util/env.hpp (util::getenv,
util::getenv_or_empty). A few functions take the name as a parameter and
pass it on (they are listed in FORWARDERS); their literal arguments count as
reads too. A read whose name is neither a literal nor a known forwarder's
parameter makes the scan fail, so that a new indirect read cannot slip past.
"""
import pathlib
import re

# Functions whose string-literal arguments are environment variable names.
READERS = ("getenv", "getenv_or_empty", "secure_getenv", "first_set", "env")

# Reads with a non-literal name that are known to forward a caller's
# literal: (file relative to the source root, the argument as written).
FORWARDERS = {
    ("src/http/proxy.cpp", "upper"),
    ("src/http/proxy.cpp", "lower"),
    ("src/service/cli.cpp", "name"),
}

_TOKENS = re.compile(
    r'R"(?P<delim>[^(\s]*)\((?:.|\n)*?\)(?P=delim)"'  # raw string
    r'|"(?:\\.|[^"\\\n])*"'                           # string
    r"|'(?:\\.|[^'\\\n])*'"                           # character
    r"|//[^\n]*"                                       # line comment
    r"|/\*(?:.|\n)*?\*/"                               # block comment
)
_LITERAL = r'"(?:\\.|[^"\\\n])*"'
_CALL = re.compile(
    r"(?<![\w.>])(?:(?:std|util)::)?(?P<fn>" + "|".join(READERS) + r")\s*\(\s*"
    r"(?P<args>" + _LITERAL + r"(?:\s*,\s*" + _LITERAL + r")*)\s*\)"
)
_PRIMITIVE = re.compile(
    r"(?<![\w.>])(?:(?:std|util)::)?(?P<fn>getenv|getenv_or_empty|secure_getenv)\s*\("
)
# The files that define the primitives themselves.
_PRIMITIVE_FILES = ("src/util/env.hpp", "src/util/env.cpp")
_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def _argument(text, start):
    """The call's argument text from just after its opening parenthesis."""
    depth = 1
    i = start
    while i < len(text) and depth:
        if text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
        i += 1
    return text[start:i - 1].strip()


def strip_comments(text):
    """The text with comments blanked out (line breaks kept); strings stay."""

    def blank(m):
        s = m.group(0)
        if s.startswith("//") or s.startswith("/*"):
            return re.sub(r"[^\n]", " ", s)
        return s

    return _TOKENS.sub(blank, text)


def scan(source_root):
    """Returns (names, problems): the names read, each with the places that
    read it, and the reads that the scan cannot attribute to a name."""
    root = pathlib.Path(source_root)
    names = {}
    problems = []
    for path in sorted((root / "src").rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h", ".cc"):
            continue
        rel = path.relative_to(root).as_posix()
        text = strip_comments(path.read_text(encoding="utf-8"))
        strings = [m.span() for m in _TOKENS.finditer(text) if m.group(0)[0] in "R\"'"]

        def in_string(pos):
            return any(a <= pos < b for a, b in strings)

        for m in _CALL.finditer(text):
            if in_string(m.start()):
                continue
            line = text.count("\n", 0, m.start()) + 1
            for literal in re.findall(_LITERAL, m.group("args")):
                value = literal[1:-1]
                if _NAME.fullmatch(value):
                    names.setdefault(value, []).append(f"{rel}:{line}")
        if rel in _PRIMITIVE_FILES:
            continue
        for m in _PRIMITIVE.finditer(text):
            if in_string(m.start()):
                continue
            arg = _argument(text, m.end())
            if arg.startswith('"') or (rel, arg) in FORWARDERS:
                continue
            line = text.count("\n", 0, m.start()) + 1
            problems.append(
                f"{rel}:{line}: {m.group('fn')}({arg}) reads the environment through a "
                "name that is not a literal; add the forwarder to FORWARDERS in "
                "tests/doc/env_reads.py and its callers' names to READERS")
    return names, problems
