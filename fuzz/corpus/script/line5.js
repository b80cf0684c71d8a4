var m = Math.abs(-1) + Math.round(2.5) + Math.min(1, 2) + Math.max(1, 2) + Math.sqrt(9) + Math.sin(0) + Math.rand();
