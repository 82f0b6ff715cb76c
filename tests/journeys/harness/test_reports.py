#!/usr/bin/python3
# How the journeys judge a program's error output: which sanitizer reports fail a journey.
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from harness import sanitizer_problem  # noqa: E402

HEAD = "=================================================================\n==566==ERROR: LeakSanitizer: detected memory leaks\n\n"
DRIVER = ("Direct leak of 128 byte(s) in 1 object(s) allocated from:\n"
          "    #0 0x7f8c7f4b78d5 in __interceptor_realloc ../../asan_malloc_linux.cpp:85\n"
          "    #1 0x7f8c43abfed5  (<unknown module>)\n\n")
UNNAMED_OWN = ("Direct leak of 128 byte(s) in 1 object(s) allocated from:\n"
               "    #0 0x7f8c7f4b78d5 in __interceptor_realloc ../../asan_malloc_linux.cpp:85\n"
               "    #1 0x7f8c43abfed5  (/b/asan/Kestrune/libkestrune_app_analysis.so+0x46eed5)\n\n")
OWN = ("Direct leak of 64 byte(s) in 1 object(s) allocated from:\n"
       "    #0 0x7f8c7f4b78d5 in operator new(unsigned long) ../../asan_new_delete.cpp:95\n"
       "    #1 0x7f8c43abfed5 in kestrune::ProjectStore::load() /w/Kestrune/storage/ProjectStore.cpp:120\n\n")
UNNAMED_RUNTIME = ("Direct leak of 128 byte(s) in 1 object(s) allocated from:\n"
                   "    #0 0x7f8c7f4b78d5 in __interceptor_realloc ../../asan_malloc_linux.cpp:85\n"
                   "    #1 0x7f8c43abfed5  (/lib/x86_64-linux-gnu/libubsan.so.1+0x2bed5)\n\n")
UNNAMED_DEEP = ("Direct leak of 128 byte(s) in 1 object(s) allocated from:\n"
                "    #0 0x7f8c7f4b78d5 in __interceptor_realloc ../../asan_malloc_linux.cpp:85\n"
                "    #1 0x7f8c43abfed5  (/lib/x86_64-linux-gnu/libfoo.so.3+0x2bed5)\n"
                "    #2 0x7f8c43abfed5 in QObject::QObject(QObject*) (/lib/x86_64-linux-gnu/libQt6Core.so.6+0x1)\n\n")
QT = ("Direct leak of 64 byte(s) in 1 object(s) allocated from:\n"
      "    #0 0x7f8c7f4b78d5 in operator new(unsigned long) ../../asan_new_delete.cpp:95\n"
      "    #1 0x7f8c43abfed5 in QObject::QObject(QObject*) (/lib/x86_64-linux-gnu/libQt6Core.so.6+0x1)\n\n")
SUMMARY = "SUMMARY: AddressSanitizer: 128 byte(s) leaked in 1 allocation(s).\n"


class SanitizerReports(unittest.TestCase):
    def test_reports(self):
        cases = [
            ("nothing", "PulseAudioService: pa_context_connect() failed\n", False),
            ("the graphics driver's blocks", HEAD + DRIVER + SUMMARY, False),
            ("an unloaded library's range of ours", HEAD + UNNAMED_OWN + SUMMARY, False),
            ("an unloaded library's range of a sanitizer runtime's", HEAD + UNNAMED_RUNTIME + SUMMARY, False),
            ("a nameless frame below named ones", HEAD + UNNAMED_DEEP + SUMMARY, True),
            ("our own code", HEAD + OWN + SUMMARY, True),
            ("a library's block", HEAD + QT + SUMMARY, True),
            ("our own code in a second report", HEAD + DRIVER + SUMMARY + HEAD + OWN + SUMMARY, True),
            # Two programs share one log: the one still writing its report is judged once it is whole.
            ("a report still being written", HEAD + DRIVER + SUMMARY + HEAD + "Direct leak of 128 byte(s) in", False),
            ("an address error", "==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x1\n", True),
            ("undefined behaviour", "a.cpp:3:5: runtime error: signed integer overflow\n", True),
        ]
        for what, log, fails in cases:
            with self.subTest(what):
                self.assertEqual(sanitizer_problem(log) is not None, fails, sanitizer_problem(log))


if __name__ == "__main__":
    unittest.main()
