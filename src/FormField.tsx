import type { ChangeEvent } from 'react';
import FormControl from '@mui/material/FormControl';
import FormHelperText from '@mui/material/FormHelperText';
import Input from '@mui/material/Input';
import InputAdornment from '@mui/material/InputAdornment';

interface FormFieldProps {
  caption: string;
  value: string;
  onChange: (event: ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) => void;
  disabled: boolean;
  minWidth: number;
  error?: boolean;
  adornment?: string;
}

// A standard input with its caption above it; the caption also names the input.
export default function FormField({
  caption,
  value,
  onChange,
  disabled,
  minWidth,
  error = false,
  adornment,
}: FormFieldProps) {
  return (
    <FormControl variant="standard" sx={{ m: 1, minWidth }} error={error}>
      <FormHelperText>{caption}</FormHelperText>
      <Input
        value={value}
        onChange={onChange}
        disabled={disabled}
        endAdornment={
          adornment === undefined ? undefined : (
            <InputAdornment position="end">{adornment}</InputAdornment>
          )
        }
        inputProps={{ 'aria-label': caption }}
      />
    </FormControl>
  );
}
