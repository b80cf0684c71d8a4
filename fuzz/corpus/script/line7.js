while (a.length() > 3) a.remove(a[0]);
