var j = JSON.stringify(o); var p = eval("1 + 2"); var i = Integer.parseInt("42") + Integer.valueOf("7");
