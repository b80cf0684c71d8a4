var o = {name: "n", f: function(x) { return x * 2; }};
