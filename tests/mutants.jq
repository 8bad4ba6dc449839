# SPDX-License-Identifier: MIT
# Every single mutant of a.cpp, from clang's syntax tree of main (clang++
# -Xclang -ast-dump=json), one JSON object a line: {kind, begin, end, text,
# id}, where the mutant is a.cpp with the bytes [begin, end) replaced by
# text, and id names it by the code it changes, the lines as they read
# before and after without comments, so that a comment leaves it as it was.
# $bytes is a.cpp, byte by byte, since clang's offsets count bytes. Code
# that the preprocessor leaves out here (the Windows line) has no mutant.
# .ci/mutants runs it.
#
# The operators, each applied wherever it fits:
#   arithmetic, relational, logical   each built-in operator swapped for
#                                     every other of its class
#   constant                          each integer or character constant,
#                                     a named one too, moved by one, up and
#                                     down
#   statement                         each statement of a block deleted
#   errno                             each errno = 0 deleted
#   condition                         each condition negated: of an if or
#                                     a ?:, each operand of && and ||, and
#                                     the initialiser of a bool
#   whence                            fseek's whence changed to each other
#   stream call                       each call on a stream dropped: an
#                                     operator >> or << leaves its stream,
#                                     ferror and fseek give 0 (no error),
#                                     a state test what a good stream gives

# A location in a.cpp: where a macro was expanded, not where it was spelt.
def here(l): l.expansionLoc // l;
def first_byte: here(.range.begin).offset;
def past_end: here(.range.end) | .offset + .tokLen;
def text($from; $to): $bytes[$from:$to] | implode;
def source: text(first_byte; past_end);
# Code without its comments, on one line.
def squeezed: gsub("//[^\n]*"; "") | gsub("\\s+"; " ") | sub("^ "; "") | sub(" $"; "");

# The line or lines that [from, to) lies on, before and after the change.
def named($kind; $from; $to; $new):
  (([range(0; $from) | select($bytes[.] == 10)] | last // -1) + 1) as $start
  | ([range($to; $bytes | length) | select($bytes[.] == 10)] | first // ($bytes | length)) as $stop
  | {kind: $kind, begin: $from, end: $to, text: $new,
     id: "\($kind): \(text($start; $stop) | squeezed) => \(text($start; $from) + $new + text($to; $stop) | squeezed)"
         | sub(" $"; "")};

def replaced($kind; $new): named($kind; first_byte; past_end; $new);

def blank: . == 32 or . == 9 or . == 10 or . == 13;
def callee: [.. | objects | select(.kind == "DeclRefExpr") | .referencedDecl.name] | first;
def classes: [["+", "-", "*", "/", "%"], ["==", "!=", "<", "<=", ">", ">="], ["&&", "||"]];
def class_name: {"+": "arithmetic", "-": "arithmetic", "*": "arithmetic", "/": "arithmetic", "%": "arithmetic",
                 "&&": "logical", "||": "logical"}[.] // "relational";
def negated: replaced("condition"; "!(" + source + ")");

def mutants:
  if .kind == "BinaryOperator" and (.opcode as $o | [classes[][]] | index($o)) then
    .opcode as $op
    | (.inner[0] | past_end) as $after
    | ([range($after; .inner[1] | first_byte) | select($bytes[.] | blank | not)] | first) as $at
    | if text($at; $at + ($op | length)) != $op then error("no \($op) at byte \($at)") else . end
    | (classes[] | select(index($op)))[] | select(. != $op)
    | named($op | class_name; $at; $at + ($op | length); .)
  elif .kind == "IntegerLiteral" or .kind == "CharacterLiteral" then
    select(first_byte != null)
    | source as $spelt | (.value | tonumber) as $value
    | if .range.begin.expansionLoc then
        replaced("constant"; "(\($spelt) + 1)"), replaced("constant"; "(\($spelt) - 1)")
      elif .kind == "CharacterLiteral" then
        replaced("constant"; "static_cast<char>(\($value + 1))"), replaced("constant"; "static_cast<char>(\($value - 1))")
      else
        ($spelt | sub("^[0-9]+"; "")) as $suffix
        | replaced("constant"; "\($value + 1)\($suffix)"),
          (if $value > 0 then replaced("constant"; "\($value - 1)\($suffix)")
           elif ($suffix | test("[uU]") | not) then replaced("constant"; "(-1)")
           else empty end)
      end
  else empty end,
  if .kind == "CompoundStmt" then
    .inner[]? | select(first_byte != null)
    # A declaration's range ends with its semicolon, a block's with its
    # brace; any other statement's semicolon follows it.
    | (if .kind == "DeclStmt" or .kind == "IfStmt" or .kind == "CompoundStmt" then past_end
       else past_end as $last | [range($last; $bytes | length) | select($bytes[.] == 59)] | first + 1 end) as $to
    | (if source | test("^errno\\s*=\\s*0$") then "errno" else "statement" end) as $kind
    | named($kind; first_byte; $to; "")
  else empty end,
  if .kind == "IfStmt" or .kind == "ConditionalOperator" then .inner[0] | negated
  elif .kind == "BinaryOperator" and (.opcode == "&&" or .opcode == "||") then .inner[0, 1] | negated
  elif .kind == "VarDecl" and (.type.qualType | test("^(const )?bool$")) and .inner then .inner[0] | negated
  else empty end,
  if .kind == "CallExpr" and callee == "fseek" then
    .inner[3] as $argument | ($argument | source) as $whence
    | ("SEEK_SET", "SEEK_CUR", "SEEK_END") | select(. != $whence) as $other
    | $argument | replaced("whence"; $other)
  else empty end,
  if .kind == "CallExpr" and (callee == "ferror" or callee == "fseek") then replaced("stream call"; "0")
  elif .kind == "CXXOperatorCallExpr" and (callee == "operator>>" or callee == "operator<<") then
    replaced("stream call"; .inner[1] | source)
  elif .kind == "CXXMemberCallExpr" then
    (.inner[0].name // "") as $member
    | if $member == "bad" or $member == "fail" or $member == "eof" then replaced("stream call"; "false")
      elif $member == "good" or $member == "operator bool" then replaced("stream call"; "true")
      else empty end
  else empty end;

first(.[] | select(.kind == "FunctionDecl" and .name == "main" and .loc.file == "a.cpp"))
| .. | objects | select(.kind) | mutants
