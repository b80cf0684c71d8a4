var s = "ab"; for (var i = 0; i < 64; i++) s = s + s;
