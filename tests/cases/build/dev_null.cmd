$ mknod null c 1 3
run: --build null
