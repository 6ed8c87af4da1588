"""Runs kestrel with --json on short runs and validates each file against
the schema kept with the program. Usage: validate_results.py KESTREL SCHEMA"""
import json
import os
import subprocess
import sys
import tempfile

import jsonschema


def main():
    kestrel, schema_path = sys.argv[1], sys.argv[2]
    with open(schema_path) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    runs = [
        ["--runtime", "ogl", "--tests", "1,17", "--repeat", "2"],
        ["--runtime", "cpu", "--tests", "9", "--no-check"],
        ["--runtime", "all", "--tests", "5"],
    ]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "r.json")
        for args in runs:
            subprocess.run([kestrel, *args, "--json", path], check=True,
                           stdout=subprocess.DEVNULL)
            with open(path) as f:
                document = json.load(f)
            errors = list(validator.iter_errors(document))
            for e in errors:
                print(f"{args}: {e.json_path}: {e.message}", file=sys.stderr)
            if errors:
                return 1
        # The schema rejects what the program must not write.
        document["runs"][0]["runtime_used"] = "vulkan"
        if validator.is_valid(document):
            print("schema accepted an unknown runtime", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
