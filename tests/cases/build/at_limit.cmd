$ printf '%%fatal at the limit\n' > edge.asm && truncate -s 256M edge.asm
run: --build edge.asm
env: XDG_RUNTIME_DIR={tmp}
mask: [^ ,]*/qxFerndockAssemblerIDE-[^/ ]*/run-[0-9]+-[A-Za-z0-9]{6} -> {work}
