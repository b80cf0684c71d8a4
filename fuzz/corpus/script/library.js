var a = [1, 2.5, "x", [3], {k: 4}];
var o = {name: "n", f: function(x) { return x * 2; }};
var s = "hello".substring(1, 3) + String.fromCharCode(65) + "abc".charAt(1) + "a,b".split(",").length;
var j = JSON.stringify(o); var p = eval("1 + 2"); var i = Integer.parseInt("42") + Integer.valueOf("7");
var m = Math.abs(-1) + Math.round(2.5) + Math.min(1, 2) + Math.max(1, 2) + Math.sqrt(9) + Math.sin(0) + Math.rand();
for (var k = 0; k < 10; k++) { if (k % 3 == 0) continue; a.push(k); }
while (a.length() > 3) a.remove(a[0]);
var c = a.contains(3); var l = a.indexOf(4); var t = a.join("-");
function fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }
var f = fib(10); var q = Object.dump; trace();
