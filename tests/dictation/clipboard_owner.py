"""Another program that keeps the clipboard: it takes the clipboard with its own text, and
takes it back within a few milliseconds whenever somebody else takes it."""

import sys
import tkinter as tk

TEXT = sys.argv[1]
root = tk.Tk()
root.withdraw()


def keep():
    try:
        current = root.clipboard_get()
    except tk.TclError:
        current = None
    if current != TEXT:
        root.clipboard_clear()
        root.clipboard_append(TEXT)
    root.after(5, keep)


def ready():
    with open(sys.argv[2], "w") as f:
        f.write("ready")


keep()
root.after(100, ready)
root.mainloop()
