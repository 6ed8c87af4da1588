"""Runs scripts/report on the fixed sample files and checks its table
(ratios and noise marks worked by hand from the samples) and its chart.
Usage: report_test.py REPORT SAMPLES_DIR"""
import os
import subprocess
import sys
import tempfile

# cpu.json: test 1 rates 2, 2.5, 4 (median 2.5, spread 2); test 9 all 1;
# test 17 all 0.5. ogl.json: test 1 rates 3, 2.5, 3 (median 3, spread 0.5);
# test 9 all 2; test 17 all 0.25. Test 1 differs by 0.5 < 2: noise.
EXPECTED = """\
#   test                          unit        cpu    ogl
1   download  (float : 512x 512)  GiB/sec     2.500  3.000 (1.20x noise)
9   opb_copy  (float : 512x 512)  GiB/sec     1.000  2.000 (2.00x)
17  do__1ops  (float : 512x 512)  BogoGFLOPS  0.500  0.250 (0.50x)
"""


def main():
    report, samples = sys.argv[1], sys.argv[2]
    files = [os.path.join(samples, "cpu.json"), os.path.join(samples, "ogl.json")]
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "chart.png")
        result = subprocess.run([sys.executable, report, *files, "--png", png],
                                capture_output=True, text=True)
        if result.returncode != 0 or result.stdout != EXPECTED:
            print(f"status {result.returncode}\n{result.stdout}{result.stderr}", file=sys.stderr)
            return 1
        with open(png, "rb") as f:
            if f.read(8) != b"\x89PNG\r\n\x1a\n":
                print("not a PNG", file=sys.stderr)
                return 1
        # A results file of the Windows build (written by kestrel.exe under
        # Wine: \r\n line ends, a Windows machine) compares with a Linux one.
        windows = subprocess.run([sys.executable, report, files[1],
                                  os.path.join(samples, "windows-ogl.json")],
                                 capture_output=True, text=True)
        rows = windows.stdout.splitlines()
        if (windows.returncode != 0 or not rows[0].endswith("ogl    windows-ogl")
                or [r.split()[0] for r in rows[1:]] != ["1", "9", "17"]):
            print(f"windows: {windows.returncode}\n{windows.stdout}{windows.stderr}",
                  file=sys.stderr)
            return 1
        # A file that cannot be read is one clear line and a failure.
        bad = subprocess.run([sys.executable, report, os.path.join(tmp, "missing.json")],
                             capture_output=True, text=True)
        if bad.returncode == 0 or not bad.stderr.startswith("report: cannot read "):
            print(f"missing file: {bad.returncode} {bad.stderr}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
