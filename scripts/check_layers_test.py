#!/usr/bin/env python3
"""The layer check (scripts/check-layers) on a small tree of its own: the
clean tree passes, and each planted fault, alone in a fresh copy, fails it
with a line that names the file or the link.

    python3 scripts/check_layers_test.py
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layers")

# The clean tree: platform/base <- foundation/base <- paddriver/vocab and
# paddriver/other, the test equipment padsim above them, and a helper folder
# that no CMakeLists.txt owns (platform/testing).
FILES = {
    "platform/base/CMakeLists.txt": "",
    "platform/base/clock.h": "#pragma once\n#include <stdint.h>\n",
    "platform/base/clock.cpp": '#include "platform/base/clock.h"\n#include <utility>\n',
    "platform/testing/wait_until.h": '#pragma once\n#include "platform/base/clock.h"\n',
    "foundation/base/CMakeLists.txt": "",
    "foundation/base/text.h": '#pragma once\n#include <platform/base/clock.h>\n#include <vector>\n',
    "foundation/base/text.cpp": '#include "foundation/base/text.h"\n#include "text.h"\n',
    "foundation/base/text_test.cpp": '#include "foundation/base/text.h"\n#include "platform/testing/wait_until.h"\n',
    "paddriver/vocab/CMakeLists.txt": "",
    "paddriver/vocab/codes.h": '#pragma once\n#include "foundation/base/text.h"\n',
    "paddriver/vocab/codes.cpp": '#include "paddriver/vocab/codes.h"\n',
    "paddriver/vocab/codes_test.cpp": '#include "paddriver/vocab/codes.h"\n#include "padsim/pad.h"\n'
                                      '#include "paddriver/vocab/testing/sample.h"\n',
    "paddriver/vocab/testing/sample.h": '#pragma once\n#include "paddriver/vocab/codes.h"\n',
    "paddriver/other/CMakeLists.txt": "",
    "paddriver/other/other.h": '#pragma once\n#include "foundation/base/text.h"\n',
    "paddriver/other/other.cpp": '#include "paddriver/other/other.h"\n',
    "padsim/CMakeLists.txt": "",
    "padsim/pad.h": '#pragma once\n#include "paddriver/vocab/codes.h"\n',
    "padsim/pad.cpp": '#include "padsim/pad.h"\n',
    "utility/CMakeLists.txt": "",
}

GRAPH = {
    "targets": {
        "platform_base": "platform/base",
        "foundation_base": "foundation/base",
        "foundation_base_test": "foundation/base",
        "paddriver_vocab": "paddriver/vocab",
        "paddriver_vocab_test": "paddriver/vocab",
        "paddriver_other": "paddriver/other",
        "padsim_core": "padsim",
    },
    "folders": {
        "platform/base": {"deps": [], "test_deps": []},
        "foundation/base": {"deps": ["platform_base"], "test_deps": ["foundation_base", "platform_base"]},
        "paddriver/vocab": {"deps": ["foundation_base"],
                            "test_deps": ["paddriver_vocab", "foundation_base", "padsim_core"]},
        "paddriver/other": {"deps": ["foundation_base"], "test_deps": []},
        "padsim": {"deps": ["paddriver_vocab"], "test_deps": []},
        "utility": {"deps": [], "test_deps": []},
    },
    "sources": {
        "platform_base": ["platform/base/clock.cpp"],
        "foundation_base": ["foundation/base/text.cpp"],
        "foundation_base_test": ["foundation/base/text_test.cpp"],
        "paddriver_vocab": ["paddriver/vocab/codes.cpp"],
        "paddriver_vocab_test": ["paddriver/vocab/codes_test.cpp"],
        "paddriver_other": ["paddriver/other/other.cpp"],
        "padsim_core": ["padsim/pad.cpp"],
    },
}


def append(path, line):
    def plant(root, graph):
        with open(os.path.join(root, path), "a") as out:
            out.write(line)
    return plant


def link(folder, target):
    return lambda root, graph: graph["folders"][folder]["deps"].append(target)


def links(*plants):
    def plant(root, graph):
        for one in plants:
            one(root, graph)
    return plant


def link_for_tests(folder, target):
    return lambda root, graph: graph["folders"][folder]["test_deps"].append(target)


def compile_into(target, source):
    return lambda root, graph: graph["sources"][target].append(source)


# Each fault, with a text that the checker's answer holds.
PLANTED = [
    ("an include in angle brackets",
     append("foundation/base/text.cpp", "#include <paddriver/other/other.h>\n"),
     "foundation/base/text.cpp: includes paddriver/other/other.h of paddriver/other"),
    ("an include by a relative path",
     append("foundation/base/text.cpp", '#include "../../paddriver/other/other.h"\n'),
     "foundation/base/text.cpp: includes paddriver/other/other.h of paddriver/other"),
    ("a quoted include that resolves nowhere",
     append("paddriver/other/other.cpp", '#include "paddriver/other/gone.h"\n'), "gone.h"),
    ("an include in angle brackets of the tree that resolves nowhere",
     append("paddriver/other/other.cpp", "#include <paddriver/other/gone.h>\n"), "gone.h"),
    ("a product link to a layer above",
     link("foundation/base", "paddriver_other"), "foundation/base links paddriver/other, a layer above it"),
    ("a cycle of links",
     links(link("paddriver/other", "paddriver_vocab"), link("paddriver/vocab", "paddriver_other")),
     "the links between folders form a cycle: paddriver/"),
    ("a test link to a layer above",
     link_for_tests("foundation/base", "paddriver_other"), "foundation/base links paddriver/other for its tests"),
    ("a test helper that includes a folder its folder does not link",
     append("paddriver/vocab/testing/sample.h", '#include "paddriver/other/other.h"\n'),
     "paddriver/vocab/testing/sample.h"),
    ("a helper that no folder owns that includes a layer above it",
     append("platform/testing/wait_until.h", '#include "foundation/base/text.h"\n'),
     "platform/testing/wait_until.h"),
    ("a source compiled into another folder's target",
     compile_into("paddriver_vocab", "paddriver/other/other.cpp"), "paddriver_vocab of paddriver/vocab compiles"),
]


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="check-layers-")
        self.addCleanup(shutil.rmtree, self.root)
        for path, text in FILES.items():
            os.makedirs(os.path.join(self.root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(self.root, path), "w") as out:
                out.write(text)
        self.graph = json.loads(json.dumps(GRAPH))

    def check(self):
        graph_file = os.path.join(self.root, "layer_graph.json")
        with open(graph_file, "w") as out:
            json.dump(self.graph, out)
        return subprocess.run([sys.executable, CHECKER, graph_file, self.root],
                              capture_output=True, text=True)

    def test_the_clean_tree_passes(self):
        result = self.check()
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)

    def test_each_planted_fault_fails(self):
        for name, plant, expected in PLANTED:
            with self.subTest(name):
                self.setUp()
                plant(self.root, self.graph)
                result = self.check()
                self.assertEqual(1, result.returncode, result.stdout + result.stderr)
                self.assertIn(expected, result.stdout)


if __name__ == "__main__":
    unittest.main()
