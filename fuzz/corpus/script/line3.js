var s = "hello".substring(1, 3) + String.fromCharCode(65) + "abc".charAt(1) + "a,b".split(",").length;
