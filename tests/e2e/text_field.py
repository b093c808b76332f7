"""A one-line text field of another program that takes the keyboard focus and writes what
it holds to a file whenever that changes. Used as the target of a paste."""

import sys
import tkinter as tk

out_path = sys.argv[1]
root = tk.Tk()
root.title("target")
root.geometry("900x60+40+300")
var = tk.StringVar()
entry = tk.Entry(root, textvariable=var, font=("DejaVu Sans", 14))
entry.pack(fill="both", expand=True)
last = [None]


def poll():
    if root.focus_get() is None:
        root.focus_force()
        entry.focus_set()
    value = var.get()
    if value != last[0]:
        last[0] = value
        with open(out_path, "w", encoding="utf-8") as f:
            f.write(value)
    root.after(50, poll)


def ready():
    root.focus_force()
    entry.focus_set()
    with open(out_path + ".ready", "w") as f:
        f.write("ready")


root.after(200, ready)
root.after(250, poll)
root.mainloop()
