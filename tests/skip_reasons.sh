#!/bin/sh
# Prints, once CTest has run the tests, why each skipped test was skipped: CTest
# itself only says "***Skipped" (the reason shows with -V alone). CTest runs it
# after the tests (CTEST_CUSTOM_POST_TEST, written into the build tree's
# CTestCustom.cmake by tests/CMakeLists.txt), so that the README's test command
# shows the reasons as it is.
#
#   skip_reasons.sh TESTING_TEMPORARY_DIR
#
# It reads each test's output from CTest's log of the run: a GoogleTest skip
# ("file:line: Skipped", the reason, "[  SKIPPED ] Suite.Name") and a harness's
# line "SKIPPED: <reason>", the form in which this project's harnesses and
# checks without their tools say why. Tests that failed are left out: their
# output is shown anyway. Prints nothing when nothing was skipped.
directory=$1
log=$directory/LastTest.log.tmp
[ -f "$log" ] || log=$directory/LastTest.log
[ -f "$log" ] || exit 0
awk '
    /^[0-9]+\/[0-9]+ Test: / {
        name = substr($0, index($0, "Test: ") + 6)
        in_output = 0; collecting = 0; skipped = 0; reason = ""
        next
    }
    /^Output:$/ { getline; in_output = 1; next }
    /^<end of output>$/ { in_output = 0; next }
    in_output {
        if ($0 ~ /^SKIPPED: /) {
            skipped = 1
            reason = reason (reason == "" ? "" : "; ") substr($0, 10)
        } else if ($0 ~ /: Skipped$/) {
            collecting = 1
        } else if ($0 ~ /^\[  SKIPPED \] /) {
            skipped = 1
            collecting = 0
        } else if (collecting && $0 != "") {
            reason = reason (reason == "" ? "" : " ") $0
        }
        next
    }
    # A skip is logged as a pass: "Test Passed." or "Test Pass Reason:".
    /^Test Pass(ed\.| Reason:)/ {
        if (skipped) {
            if (count++ == 0) {
                print ""
                print "Why the skipped tests were skipped:"
            }
            print "  " name ": " (reason == "" ? "(no reason given)" : reason)
        }
        skipped = 0
    }
' "$log"
