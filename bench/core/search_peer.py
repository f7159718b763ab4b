"""The peer side of bench/core/search_compare.sh: OpenCV's matchTemplate
(TM_CCOEFF_NORMED, one thread) on the same pictures, in colour and in grey.
Prints per case and form: <case> <form> <median ms> <x> <y> <score>"""
import statistics
import sys
import time

import cv2

cv2.setNumThreads(1)
folder = sys.argv[1]
for case in sys.argv[2:]:
    screen = cv2.imread(f"{folder}/{case}_screen.png", cv2.IMREAD_COLOR)
    needle = cv2.imread(f"{folder}/{case}_needle.png", cv2.IMREAD_COLOR)
    for form, s, n in (
        ("colour", screen, needle),
        ("grey", cv2.cvtColor(screen, cv2.COLOR_BGR2GRAY), cv2.cvtColor(needle, cv2.COLOR_BGR2GRAY)),
    ):
        times = []
        for _ in range(7):
            start = time.perf_counter()
            scores = cv2.matchTemplate(s, n, cv2.TM_CCOEFF_NORMED)
            times.append((time.perf_counter() - start) * 1000)
        _, best, _, (x, y) = cv2.minMaxLoc(scores)
        print(f"{case} {form} {statistics.median(times):.3f} {x} {y} {best:.4f}")
