for (var k = 0; k < 10; k++) { if (k % 3 == 0) continue; a.push(k); }
