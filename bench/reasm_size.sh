#!/bin/sh
# Time and peak memory of disassembly to source by the size of the input:
# generated C programs of about 1.3 MB and 10 MB, Free Pascal programs of
# about 40 KB to 1.6 MB (when fpc is installed), zero-filled raw files (one
# instruction per two bytes, the most lines a byte can give) and random
# bytes. Next to each conversion, the peer on equal work: nasm alone on the
# printed source with the options a build uses (its floor), the ratio of
# the two (the goal: at most 2), the NASM runs the conversion made, and the
# memory the goal allows (40 x input + 64 MiB).
#
# usage: bench/reasm_size.sh [path/to/qxferndockassembleride] [--quick]
set -u

here=$(cd "$(dirname "$0")" && pwd)
exe=${1:-$here/../build/qxferndockassembleride}
quick=${2:-}
[ -x "$exe" ] || { echo "no executable at $exe" >&2; exit 1; }
exe=$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (package time)" >&2; exit 1; }

work=$(mktemp -d /tmp/reasm-size.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export XDG_RUNTIME_DIR="$work"

# NASM counts its runs: a stand-in ahead of it on the search path.
real_nasm=$(command -v nasm) || { echo "needs nasm" >&2; exit 1; }
mkdir -p "$work/bin"
printf '#!/bin/sh\necho >> "%s/nasm.runs"\nexec "%s" "$@"\n' "$work" "$real_nasm" > "$work/bin/nasm"
chmod +x "$work/bin/nasm"

# gen N: a C program of N functions, each with a switch (a jump table), a
# call through the library and a loop; main calls them through a table.
gen() {
    awk -v n="$1" 'BEGIN {
      print "#include <stdio.h>\n#include <string.h>\nstatic char buf[256];";
      for (i = 0; i < n; i++) {
        printf "int f%d(int x) {\n  int s = x * %d;\n  switch (x & 7) {\n", i, i + 3;
        for (c = 0; c < 8; c++) printf "  case %d: s += %d; break;\n", c, (i * 7 + c * 13) % 101;
        printf "  }\n  if (s %% 5 == %d) { snprintf(buf, sizeof buf, \"f%d %%d\", s); s += (int)strlen(buf); }\n", i % 5, i;
        printf "  for (int k = 0; k < (x & 3); k++) s ^= k * %d;\n  return s;\n}\n", i;
      }
      printf "typedef int (*fn)(int);\nstatic fn table[] = {\n";
      for (i = 0; i < n; i++) printf "f%d,\n", i;
      print "};\nint main(void) {\n  long t = 0;\n  for (unsigned i = 0; i < sizeof table / sizeof table[0]; i++) t += table[i]((int)i);\n  printf(\"%ld\\n\", t);\n  return 0;\n}";
    }'
}

printf '%-14s %10s %9s %10s %9s %8s %6s %5s  %s\n' input bytes seconds "peak MiB" "goal MiB" "nasm s" ratio runs result
measure() { # name file [bits base]
    name=$1 file=$2
    shift 2
    size=$(stat -c %s "$file")
    : > "$work/nasm.runs"
    PATH="$work/bin:$PATH" /usr/bin/time -f "%e %M" -o "$name.time" "$exe" --disasm-source "$file" "$@" > "$name.src" 2>/dev/null
    runs=$(wc -l < "$work/nasm.runs")
    read -r secs kb <<EOF
$(tail -n 1 "$name.time")
EOF
    # The peer: nasm on the same printed source, as the build runs it.
    flat=$(grep -c '^org ' "$name.src")
    t0=$(date +%s%N)
    if [ "$flat" -gt 0 ]; then
        "$real_nasm" -f bin -l "$name.lst" -o "$name.bin" "$name.src" 2>/dev/null
    else
        "$real_nasm" -f elf64 -g -F dwarf -l "$name.lst" -o "$name.o" "$name.src" 2>/dev/null
    fi
    t1=$(date +%s%N)
    goal=$(( (size * 40) / 1048576 + 64 ))
    printf '%-14s %10d %9s %10d %9d %8s %6s %5s  %s\n' "$name" "$size" "$secs" $((kb / 1024)) "$goal" \
        "$(echo "scale=2; ($t1 - $t0) / 1000000000" | bc)" "$(echo "scale=1; $secs * 1000000000 / ($t1 - $t0)" | bc)" \
        "$runs" "$(tail -n 1 "$name.src" | cut -c1-60)"
}

if command -v gcc >/dev/null; then
    gen 3200 > c13.c && gcc -O0 -o c-1.3MB c13.c && measure c-1.3MB c-1.3MB
    if [ "$quick" != --quick ]; then
        gen 25000 > c10.c && gcc -O0 -o c-10MB c10.c && measure c-10MB c-10MB
    fi
fi
if command -v fpc >/dev/null; then
    cat > fp_records.pas <<'EOF'
program records;
type TPoint = record x, y: longint; end;
var pts: array[1..5] of TPoint; i: integer; s: ansistring;
begin
  for i := 1 to 5 do begin pts[i].x := i * i; pts[i].y := 10 - i; end;
  s := 'sum ';
  writeln(s, ' last ', pts[5].x, ',', pts[5].y);
end.
EOF
    fpc -O3 -XX -ofpc-records fp_records.pas >/dev/null 2>&1 && measure fpc-records fpc-records
    cat > fp_classes.pas <<'EOF'
program classes_demo;
{$mode objfpc}
uses classes, sysutils;
var l: TStringList; i: integer;
begin
  l := TStringList.Create;
  for i := 1 to 10 do l.Add(IntToStr(i * 7));
  l.Sort;
  writeln(l.CommaText);
  l.Free;
end.
EOF
    fpc -O2 -ofpc-classes fp_classes.pas >/dev/null 2>&1 && measure fpc-classes fpc-classes
    cat > fp_units.pas <<'EOF'
program units;
{$mode objfpc}{$H+}
uses classes, sysutils, strutils, math, dateutils, variants, typinfo, contnrs, inifiles, fgl, regexpr, base64, md5,
  sha1, zstream, streamex, fpjson, jsonparser, dom, xmlread, xmlwrite, process, custapp, rttiutils, fpexprpars;
var l: TStringList; v: variant; r: TRegExpr; j: TJSONData; e: TFPExpressionParser;
begin
  l := TStringList.Create; l.Add('7'); v := 3.5;
  r := TRegExpr.Create('[0-9]+');
  if r.Exec('ab123') then writeln(r.Match[0]);
  j := GetJSON('{"a": [1, 2, 3]}'); writeln(j.FormatJSON);
  e := TFPExpressionParser.Create(nil); e.Expression := '1+2*3'; writeln(e.Evaluate.ResInteger); e.Free;
  writeln(l.CommaText, ' ', FloatToStr(Power(2, 10)), ' ', VarToStr(v), ' ', DateToStr(EncodeDate(2020, 1, 2)), ' ',
    EncodeStringBase64('hi'), ' ', MD5Print(MD5String('x')), ' ', SHA1Print(SHA1String('x')));
  l.Free; r.Free; j.Free;
end.
EOF
    fpc -O2 -ofpc-units fp_units.pas >/dev/null 2>&1 && measure fpc-units fpc-units
    # Many classes, each with a record, a virtual method with a case
    # statement and string formatting: about 600 KB.
    awk -v n=60 'BEGIN {
      print "program gen;\n{$mode objfpc}{$H+}\nuses sysutils;\ntype";
      for (i = 0; i < n; i++) {
        printf "  TRec%d = record a, b: longint; s: string; d: double; end;\n", i;
        printf "  TC%d = class\n    f: TRec%d;\n    constructor Create(x: longint);\n", i, i;
        printf "    function Sum(k: longint): longint; virtual;\n    function Name: string;\n  end;\n";
      }
      for (i = 0; i < n; i++) {
        printf "constructor TC%d.Create(x: longint);\nbegin\n  f.a := x * %d; f.b := x + %d; f.s := IntToStr(x); f.d := x / %d.5;\nend;\n", i, i + 3, i, i + 1;
        printf "function TC%d.Sum(k: longint): longint;\nvar j: longint;\nbegin\n  result := f.a;\n  for j := 0 to k do\n    case (j + %d) mod 5 of\n", i, i;
        printf "      0: inc(result, j * %d);\n      1: dec(result, f.b);\n      2: result := result xor (j shl 2);\n", i + 7;
        printf "      3: result := result + length(f.s);\n      else result := result + trunc(f.d);\n    end;\nend;\n";
        printf "function TC%d.Name: string;\nbegin\n  result := Format(\x27c%d %%d %%s\x27, [f.a, f.s]);\nend;\n", i, i;
      }
      print "var t: int64;";
      for (i = 0; i < n; i++) printf "  o%d: TC%d;\n", i, i;
      print "begin\n  t := 0;";
      for (i = 0; i < n; i++)
        printf "  o%d := TC%d.Create(%d); t := t + o%d.Sum(%d); if t mod 7 = 0 then writeln(o%d.Name); o%d.Free;\n", i, i, i, i, i % 13, i, i;
      print "  writeln(t);\nend.";
    }' > fp_gen.pas
    fpc -O2 -ofpc-classes-gen fp_gen.pas >/dev/null 2>&1 && measure fpc-classes-gen fpc-classes-gen
fi
head -c 1048576 /dev/zero > zero-1MiB && measure zero-1MiB zero-1MiB 64 0
if [ "$quick" != --quick ]; then
    head -c 8388608 /dev/zero > zero-8MiB && measure zero-8MiB zero-8MiB 64 0
fi
head -c 1048576 /dev/urandom > random-1MiB && measure random-1MiB random-1MiB 64 0
