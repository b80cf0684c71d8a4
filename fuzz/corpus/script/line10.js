var f = fib(10); var q = Object.dump; trace();
