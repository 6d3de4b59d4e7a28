"""Code for a fresh interpreter that tells whether a size setter made its first run.

A size setter holds the sprite's old picture until it returns (a call that fails puts it back),
so no value the call drops shows which runs it made; memory does. With a large pixel target in
store, a first run made scales the picture to it: the process's peak memory grows by those
pictures. Call it on sprites whose first run may be left out before the others, while the
process's peak is still low."""

CODE = """
def peak_kib():
    with open("/proc/self/status") as status:  # this process's own peak, which a fork does not pass on
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))

def first_run_made(s):
    s.get_applied_size_pix()[:] = [2000, 2000]  # the target a first run would apply: 16 MB a picture
    before = peak_kib()
    s.change_size_pix(30, 20)
    return peak_kib() - before > 20 * 1024
"""
