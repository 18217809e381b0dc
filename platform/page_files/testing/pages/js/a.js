window.a = "\u2028 é";
