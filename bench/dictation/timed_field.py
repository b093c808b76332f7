"""A one-line Tk text field of another program that takes the keyboard focus and, the moment
its text changes, appends "<CLOCK_MONOTONIC in ns> <text>" to a file, then empties itself for
the next paste. The clock is the one steady_clock reads in C++ on Linux."""

import sys
import time
import tkinter as tk

out_path = sys.argv[1]
root = tk.Tk()
root.title("target")
root.geometry("900x60+40+300")
var = tk.StringVar()
entry = tk.Entry(root, textvariable=var, font=("DejaVu Sans", 14))
entry.pack(fill="both", expand=True)
out = open(out_path, "a", encoding="utf-8", buffering=1)


def changed(*_):
    value = var.get()
    if value:
        out.write(f"{time.monotonic_ns()} {value}\n")
        root.after_idle(lambda: var.set(""))


var.trace_add("write", changed)


def keep_focus():
    if root.focus_get() is None:
        root.focus_force()
        entry.focus_set()
    root.after(50, keep_focus)


def ready():
    root.focus_force()
    entry.focus_set()
    with open(out_path + ".ready", "w") as f:
        f.write("ready")


root.after(200, ready)
root.after(250, keep_focus)
root.mainloop()
