$ truncate -s 268435457 big.bin
run: --disasm big.bin
