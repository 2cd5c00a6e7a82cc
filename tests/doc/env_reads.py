"""Which environment variables the code reads, found by scanning src/.

All environment access goes through src/util/env.hpp (util::getenv,
util::getenv_or_empty). A few functions take the name as a parameter and
pass it on (they are listed in FORWARDERS); their literal arguments count as
reads too. A read whose name is neither a literal nor a known forwarder's
parameter makes the scan fail, so that a new indirect read cannot slip past.

The tool's own settings are read through one table (SETTINGS_TABLE): every
variable its entries name, as a literal or as a string_view constant
defined somewhere under src/, counts as read there, and table_members()
tells which member of the settings each entry fills.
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

# The settings table: the file, and the array that holds its entries.
SETTINGS_TABLE = ("src/service/settings.cpp", "kTable")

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
_VARIABLE = re.compile(r"[A-Z][A-Z0-9_]*")
_CONSTANT = re.compile(
    r"constexpr\s+std::string_view\s+(?P<name>k\w+)\s*=\s*(?P<value>" + _LITERAL + r")\s*;")
_MEMBER = re.compile(r"&Settings::(\w+)|\bs\.(\w+)")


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
    for place, variables, _ in _table_entries(root):
        for name in variables:
            names.setdefault(name, []).append(place)
    return names, problems


def _sources(root):
    for path in sorted((root / "src").rglob("*")):
        if path.suffix in (".cpp", ".hpp", ".h", ".cc"):
            yield path.relative_to(root).as_posix(), strip_comments(
                path.read_text(encoding="utf-8"))


def _split_top(text, open_at):
    """The pieces of the braced list that opens at `open_at`, split at its
    top-level commas, each with its offset in `text`."""
    pieces = []
    depth = 0
    start = open_at + 1
    i = open_at
    while i < len(text):
        c = text[i]
        if c == '"':
            m = re.compile(_LITERAL).match(text, i)
            i = m.end() if m else i + 1
            continue
        if c in "{([":
            depth += 1
        elif c in "})]":
            depth -= 1
            if depth == 0:
                pieces.append((text[start:i], start))
                return pieces
        elif c == "," and depth == 1:
            pieces.append((text[start:i], start))
            start = i + 1
        i += 1
    return pieces


def _table_entries(root):
    """(place, [variables], member) for each entry of the settings table."""
    constants = {}
    table_text = None
    for rel, text in _sources(root):
        for m in _CONSTANT.finditer(text):
            constants[m.group("name")] = m.group("value")[1:-1]
        if rel == SETTINGS_TABLE[0]:
            table_text = text
    if table_text is None:
        return []
    m = re.search(r"\b" + SETTINGS_TABLE[1] + r"\s*\[\s*\]\s*=\s*\{", table_text)
    if not m:
        return []
    entries = []
    for piece, offset in _split_top(table_text, m.end() - 1):
        if not piece.strip():
            continue
        variables = []
        for token in re.finditer(_LITERAL + r"|\bk\w+", piece):
            word = token.group(0)
            value = word[1:-1] if word.startswith('"') else constants.get(word)
            if value is not None and _VARIABLE.fullmatch(value):
                variables.append(value)
        member = _MEMBER.search(piece)
        line = table_text.count("\n", 0, offset + len(piece) - len(piece.lstrip())) + 1
        entries.append((f"{SETTINGS_TABLE[0]}:{line}", variables,
                        (member.group(1) or member.group(2)) if member else None))
    return entries


def table_members(source_root):
    """{variable: the member of the settings its table entry fills}; None
    for the variables behind the flags, which the command line takes."""
    out = {}
    for _, variables, member in _table_entries(pathlib.Path(source_root)):
        for name in variables:
            out[name] = member
    return out
