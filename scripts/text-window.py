"""The text window of scripts/run-local's private desktop: a one-line field that keeps the
keyboard focus, so that pasted words land in it, and writes what it holds to a file whenever
that changes (scripts/dictate reads it)."""

import sys
import tkinter as tk

out_path = sys.argv[1]
root = tk.Tk()
root.title("Talvo: the pasted words land here")
root.geometry("900x60+40+300")
var = tk.StringVar()
entry = tk.Entry(root, textvariable=var, font=("DejaVu Sans", 14))
entry.pack(fill="both", expand=True)


def save(*_):
    with open(out_path, "w", encoding="utf-8") as f:
        f.write(var.get())


def keep_focus():
    if root.focus_get() is None:
        root.focus_force()
        entry.focus_set()
    root.after(100, keep_focus)


var.trace_add("write", save)
save()
root.after(200, keep_focus)
root.mainloop()
