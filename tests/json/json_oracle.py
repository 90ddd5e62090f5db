#!/usr/bin/env python3
"""Oracle for the JSON tests: reads one compact JSON document per input line
and prints, per document, four hex-encoded UTF-8 fields separated by blanks:
  1. compact form    json.dumps(separators=(',', ':'), ensure_ascii=False)
  2. indented form   json.dumps(indent=4, separators=(',', ' : '), ensure_ascii=False)
  3. an ASCII form with \\u escapes and a different layout, for the reader
  4. a typed dump: every value with its kind, so that integer, unsigned and
     real literals can be told apart
Objects are read as ordered pair lists so that duplicate names survive."""
import json
import sys

# The pure-Python encoder honours a dict subclass's items(); the C one does not.
json.encoder.c_make_encoder = None

INT64_MAX = 2**63 - 1


class Pairs(dict):
    def __init__(self, pairs):
        super().__init__()
        self.pairs = pairs

    def items(self):
        return self.pairs

    def __len__(self):
        return len(self.pairs)

    def __bool__(self):
        return bool(self.pairs)


def typed(v):
    if v is None:
        return "n"
    if v is True:
        return "t"
    if v is False:
        return "f"
    if isinstance(v, int):
        return ("u" if v > INT64_MAX else "i") + str(v)
    if isinstance(v, float):
        return "r" + repr(v)
    if isinstance(v, str):
        return "s" + v.encode("utf-8").hex()
    if isinstance(v, list):
        return "[" + ",".join(typed(e) for e in v) + "]"
    return "{" + ",".join(k.encode("utf-8").hex() + ":" + typed(e) for k, e in v.items()) + "}"


def hx(text):
    return text.encode("utf-8").hex()


for line in sys.stdin.buffer:
    line = line.rstrip(b"\n")
    if not line:
        continue
    doc = json.loads(line.decode("utf-8"), object_pairs_hook=Pairs)
    compact = json.dumps(doc, separators=(",", ":"), ensure_ascii=False)
    indented = json.dumps(doc, indent=4, separators=(",", " : "), ensure_ascii=False)
    ascii_form = json.dumps(doc, indent="\t", separators=(" ,", ":  "), ensure_ascii=True)
    print(hx(compact), hx(indented), hx(ascii_form), hx(typed(doc)))
