# calls: three routines per iteration with number and string parameters.
# Python has no reference parameters: bump returns the new count.
import sys

N = 1000 if len(sys.argv) > 1 else 5000000


def add4(a, b, c, d):
    return a + b * c - d


def span(s, k):
    return len(s) + k


def bump(n, s):
    return n + len(s)


def main():
    s = "abcdefgh"
    total = 0
    count = 0
    for i in range(1, N + 1):
        total = (total + add4(i, 3, 5, 7)) % 1000003
        total = (total + span(s, i % 5)) % 1000003
        count = bump(count, s)
    print("calls total=%d count=%d" % (total, count))


main()
