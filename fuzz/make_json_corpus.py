#!/usr/bin/env python3
"""Writes seed corpora for push_line_fuzz and page_call_args_fuzz: the push channel's
lines and page call arguments as the web app sends them, with a few nested ones.

usage: make_json_corpus.py OUT_DIR
"""
import json
import os
import sys


def write(folder, name, text):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
        f.write(text)


def main():
    out = sys.argv[1]
    nested = "[" * 70 + "]" * 70
    lines = [
        {"token": "00ff10ab" * 8},
        {"error": "not today"},
        {"alert": {"aps": {"alert": {"title": "Invoice", "body": "Paid"}, "sound": "default"}, "route": "/billing"}},
        {"alert": {"aps": {"alert": "Just text"}}},
    ]
    for i, line in enumerate(lines):
        write(os.path.join(out, "push_line_corpus"), "line-%d" % i, json.dumps(line))
    write(os.path.join(out, "push_line_corpus"), "nested", '{"alert":{"a":' + nested + "}}")
    args = [{}, {"url": "https://site.velmor.test/legal#terms"}, {"on": True}, {"event": "push-route", "id": 3}]
    for i, arg in enumerate(args):
        write(os.path.join(out, "page_call_args_corpus"), "args-%d" % i, json.dumps(arg))
    write(os.path.join(out, "page_call_args_corpus"), "nested", '{"url":' + nested + "}")
    print("seeds in %s" % out)


if __name__ == "__main__":
    main()
