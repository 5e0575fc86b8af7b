"""The peer listing for the benchmark: the same dialogue and bytes as
fibonacci (no closing wait), with the terms kept as Python integers."""

import sys


def main() -> None:
    sys.set_int_max_str_digits(0)
    out = sys.stdout
    out.write("Podaj dlugosc ciagu fibonacciego do wyswietlenia\n")
    out.flush()
    count = int(sys.stdin.readline())
    if count < 1:
        out.write("blad danych\n")
    elif count == 1:
        out.write("0\n")
    elif count == 2:
        out.write("0 1\n")
    else:
        out.write("0 1 \n")
        out.flush()
        older, newer = 0, 1
        for _ in range(3, count + 1):
            older, newer = newer, older + newer
            out.write(f"{newer} \n")
            out.flush()
    out.flush()


if __name__ == "__main__":
    main()
