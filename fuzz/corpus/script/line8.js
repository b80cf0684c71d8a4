var c = a.contains(3); var l = a.indexOf(4); var t = a.join("-");
